// Entry matching and directory cleanup: each entry of the table against the
// file of its name in the target directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/run_state.h"

namespace korvan {

// The archive cleanup's list of entries to remove, in the archive directory.
inline constexpr std::string_view kResponseFileName = "ZipFile.Rsp";

// Compares each entry with the file of its name in the target directory and
// deletes the file or marks the entry as the options direct. Leaves the
// number of entries marked in state.markedCount.
void MatchEntries(RunState& state, EntryTable& entryTable, std::string_view targetDirectory, bool verify,
                  bool test, bool force, bool deleteFromArchive);

// True when the first n bytes of a and b are equal; n = 0 gives true.
bool SameBytes(const void* a, const void* b, std::uint16_t n);

// Writes a name filled with blanks to 12 columns, as every line about an
// entry or an archive begins; the line stays open.
void WriteNameColumn(RunState& state, std::string_view name);

// Erases the file, then writes the message and a line end. A failed erase
// stops the run before anything is written. The path is used whole (an
// archive path reaches 77 characters, the response file's 76).
void DeleteAndReport(RunState& state, std::string_view path, std::string_view message);

// Marks the entry, counts it in state.markedCount and writes the message and
// a line end.
void MarkEntry(RunState& state, bool& marked, std::string_view message);

// True when the entry name can name exactly one file of a directory: not
// empty, not "." or "..", and free of wildcards, separators and every other
// character DOS forbids in a name.
bool NamesOneFile(std::string_view name);

}  // namespace korvan
