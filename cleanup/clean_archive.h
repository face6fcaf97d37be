// Archive cleanup: the entries that the matching marked leave the archive.
#pragma once

#include <string_view>

#include "archive/entry_table.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "text/fixed_text.h"

namespace korvan {

// The archive cleanup's list of entries to remove, for the archiver, in the
// archive directory.
inline constexpr std::string_view kResponseFileName = "ZipFile.Rsp";

// The path of the response file beside the archives of archiveDirectory.
FullPathText ResponseFilePath(std::string_view archiveDirectory);

// Under /D: removes the marked entries from the archive archiveName in
// archiveDirectory through the archiver, or deletes the archive when every
// entry is marked. Closes the archive file, which the reader left open, and
// sets it to kNoFile. test: the run is under /T, which marks nothing; the
// line that nothing changes says so. False when marked entries stay in the
// archive: the archiver refused or failed, or the cleanup was left undone
// for safety.
bool CleanArchive(Platform& platform, Report& report, const EntryTable& table, std::string_view archiveDirectory,
                  std::string_view archiveName, FileHandle& archiveFile, bool test);

}  // namespace korvan
