// --content for the archives that are not ZIP: each entry's bytes, streamed
// from the archive, against the bytes of the file its path names beneath the
// archive's directory, block by block as they come, with no copy of either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/byte_source.h"
#include "archive/libarchive_source.h"
#include "platform/archive_file_host.h"
#include "platform/host_tree.h"

namespace korvan {

enum class ContentMatch : std::uint8_t {
  kNotCompared,  // no data to compare, or no file of that path
  kEqual,        // every byte the same, and as many
  kDiffers,      // another size, or a byte that differs
  kUnreadable,   // the file changed, or could not be read, while compared
};

// One result for each entry, and the file that each equal entry was compared
// with: only that file, unchanged, is the entry's copy.
struct EntryContents {
  std::vector<ContentMatch> match;
  std::vector<FileIdentity> file;
};

// One result for each entry of the listing (complete). The file is the one
// that base finds at the entry's path, read through files by its host path
// (directory, then the path) only when the file opened there is that same
// file. False, with the reason, when the archive could not be streamed
// again as it was listed: then no result counts.
bool CompareEntryContents(ByteSource& source, const ArchiveListing& listing, BaseDirectory& base,
                          ArchiveFileHost& files, std::string_view directory, EntryContents& results,
                          std::string& fault);

}  // namespace korvan
