// The ZIP directory reader: opens an archive and loads its central directory
// into the entry table. The archive's structure is read from its end first,
// in one pass; when it accounts for every byte of the file, the table is
// loaded from it. Otherwise the central directory is found by walking the
// local headers from the start of the file; only an entry whose local header
// gives no usable size sends the walk to the end record to find it.
#pragma once

#include <string_view>

#include "archive/entry_table.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

// Opens the archive for reading and writing; ends the run through FatalError
// when it cannot.
void OpenArchive(Platform& platform, Report& report, std::string_view path, FileHandle& archiveFile);

// Loads the archive's central directory into the entry table, which the
// caller has emptied, and sets the table's completeness flag. An archive in
// which no central directory is found gets one report line and an empty
// table. The path serves only the report lines.
void ReadZipDirectory(Platform& platform, Report& report, EntryTable& table, std::string_view path,
                      FileHandle archiveFile);

}  // namespace korvan
