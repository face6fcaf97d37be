// Entry matching and directory cleanup: each entry of the table against the
// file of its name in the target directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_table.h"
#include "platform/platform.h"
#include "platform/report.h"

namespace korvan {

// The files of an entry's size that differ from it in their time alone,
// counted over a run, so that its end can tell why nothing matched.
struct TimeTally {
  std::uint64_t files = 0;
  std::uint64_t oneHourOff = 0;  // of these, exactly one hour off either way
};

// The options of the run, as the command line sets them.
struct RunSettings {
  bool verify = false;
  bool test = false;
  bool force = false;
  bool deleteFromArchive = false;
  // Long-name mode (-l), and within it the size-and-CRC test (--crc).
  bool longNames = false;
  bool crc = false;
  // The templates in command-line order: in long-name mode every one, in
  // DOS mode the first alone.
  std::vector<std::string> templates{};
  // When set, every comparison whose files differ in time alone counts here.
  TimeTally* timeTally = nullptr;
};

// True when a DOS date and time lie exactly one hour before or after
// another (their seconds equal).
bool DosTimesOneHourApart(std::uint16_t dateA, std::uint16_t timeA, std::uint16_t dateB, std::uint16_t timeB);

// Compares each entry with the file of its name in the target directory and
// deletes the file or marks the entry as the options direct. Leaves the
// number of entries marked in table.markedCount. The archive is the one
// the table was read from, archiveName in archiveDirectory. False when a
// file that was to be deleted had changed since its comparison and stays.
bool MatchEntries(Platform& platform, Report& report, EntryTable& table, std::string_view archiveDirectory,
                  std::string_view archiveName, std::string_view targetDirectory, const RunSettings& settings);

// True when the first n bytes of a and b are equal; n = 0 gives true.
bool SameBytes(const void* a, const void* b, std::uint16_t n);

// Writes a name filled with blanks to 12 columns, as every line about an
// entry or an archive begins; the line stays open.
void WriteNameColumn(Report& report, std::string_view name);

// Erases the file, then writes the message and a line end. A failed erase
// stops the run before anything is written. The path is used whole (an
// archive path reaches 77 characters, the response file's 76).
void DeleteAndReport(Platform& platform, Report& report, std::string_view path, std::string_view message);

// As DeleteAndReport, but only when the path still names the file of that
// identity; when another file or a changed one stands there, nothing is
// erased or written, and the result is false.
bool DeleteUnchangedAndReport(Platform& platform, Report& report, std::string_view path, const FileIdentity& expected,
                              std::string_view message);

// Marks the entry, counts it in table.markedCount and writes the message and
// a line end.
void MarkEntry(Report& report, EntryTable& table, bool& marked, std::string_view message);

// True when the entry name can name exactly one file of a directory: not
// empty, not "." or "..", and free of wildcards, separators and every other
// character DOS forbids in a name.
bool NamesOneFile(std::string_view name);

}  // namespace korvan
