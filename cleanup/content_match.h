// --content for the archives that are not ZIP: each entry's bytes, as the
// listing streams them from the archive, against the bytes of the file its
// path names beneath the archive's directory, block by block as they come,
// with no copy of either.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/libarchive_source.h"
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

// The sink to give ReadArchiveListing. The file compared is the one that
// base opens at the entry's path (BaseDirectory::OpenFile), known by the
// identity of the open file: that file's bytes are the ones read. The
// results count only for a listing read in full.
class ContentComparer final : public EntryDataSink {
 public:
  ContentComparer(BaseDirectory& base, EntryContents& results);
  ~ContentComparer();
  ContentComparer(const ContentComparer&) = delete;
  ContentComparer& operator=(const ContentComparer&) = delete;

  bool Begin(std::size_t index, const ListedEntry& entry, std::string_view path) override;
  bool Data(const void* bytes, std::size_t count) override;
  void End(std::size_t index, bool whole) override;

 private:
  void Result(std::size_t index, ContentMatch m);
  bool Differs();
  void CloseFile();

  BaseDirectory& base_;
  EntryContents& results_;
  std::vector<char> buffer_;
  std::unique_ptr<OpenedFile> file_;
  std::size_t current_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
  bool endSeen_ = false;  // a read found the file's end right after the entry's last byte
  FileIdentity opened_;
};

}  // namespace korvan
