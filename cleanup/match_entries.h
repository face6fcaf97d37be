// Entry matching and directory cleanup: each entry of the table against the
// file of its name in the target directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/entry_table.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

class Outcomes;

// The files of an entry's size that differ from it in their time alone,
// counted over a run, so that its end can tell why nothing matched.
struct TimeTally {
  std::uint64_t files = 0;
  std::uint64_t oneHourOff = 0;  // of these, exactly one hour off either way
  bool otherFormats = false;     // some of them from an archive that is not ZIP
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
  // --trash: every file that would be erased is moved to the host's trash;
  // under /D the archive's former version too.
  bool trash = false;
  // The report as JSON Lines (--json), and the summary on standard error
  // whatever it is (--summary).
  bool json = false;
  bool summary = false;
  // The templates in command-line order: in long-name mode every one, in
  // DOS mode the first alone.
  std::vector<std::string> templates{};
  // When set, every comparison whose files differ in time alone counts here.
  TimeTally* timeTally = nullptr;
};

// The files that stand for a marked entry of an archive, by device and
// inode: one file on disk is the copy of at most one entry, whatever name or
// link leads to it.
class FilesStoodFor {
 public:
  explicit FilesStoodFor(std::size_t expected = 0) { files_.reserve(expected); }
  bool Contains(const FileIdentity& id) const { return files_.count(Key{id.device, id.inode}) != 0; }
  void Add(const FileIdentity& id) { files_.insert(Key{id.device, id.inode}); }

 private:
  struct Key {
    std::uint64_t device, inode;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const { return std::hash<std::uint64_t>()(k.inode * 31 + k.device); }
  };
  std::unordered_set<Key, Hash> files_;
};

// How a file differs from its entry; the first difference found counts. DOS
// mode compares size, date and time; long-name mode size and the recorded
// times, or under --crc size and CRC-32, or under --content the bytes, which
// a file that changed while it was read, or that cannot be read, leaves
// untold; a link's target; an entry that the archive cannot give.
enum class Difference { kNone, kSize, kDate, kTime, kCrc, kContent, kLink, kChanged, kUnreadable, kEntryUnreadable };
// " -- File size differs" and the like; nothing for kNone.
void WriteDifference(Report& report, Difference d);
// "none", "size", "date", "time", "crc", "content", "link", "changed",
// "unreadable", "entry_unreadable": the difference as an outcome names it.
std::string_view DifferenceWord(Difference d);

// What the options make of an entry whose file was found and compared: the
// heart of the ladder of both modes (ChooseStep, cleanup/ladder.h). /T lists, a file that may not stand for the
// entry is kept, /V asks, and a file that agrees in everything (or any file
// under /F) is deleted, or under /D its entry marked; the rest is kept.
enum class EntryDecision {
  kListOnly,  // under /T: the line says what was found, nothing is done
  kKeep,      // " -- file NOT deleted"
  kAsk,       // under /V: the user decides
  kRemove,    // the file is deleted, or its entry marked
};

// mayRemove: the file may stand for the entry (it is not the archive
// itself, nor under /D a file that stands for another entry already).
// testListsKept: under /T a file that may not stand for the entry is listed
// as kept, as the real run keeps it (long-name mode); DOS mode lists every
// file found as found.
EntryDecision DecideEntry(const RunSettings& settings, bool allEqual, bool mayRemove, bool testListsKept = false);

// What a key other than Y or N answers to a question.
enum class OtherKeys {
  kNo,        // DOS mode: every key but Y is a no
  kAskAgain,  // long-name mode: only N (or a key that gives no character, or no keyboard) is a no
};

struct Question {
  std::string_view text;  // " -- Delete file?  (Y or N) "
  OtherKeys otherKeys = OtherKeys::kNo;
  std::string_view declined;     // written after a no, before the line end
  std::string_view interrupted;  // written when a stop ends the wait, before the line end
  // After a no nothing is written: the caller's outcome ends the line.
  bool lineLeftOpen = false;
};

// Asks the question, the report so far sent on first, and waits for one key;
// true on "y" or "Y". A no ends the line (unless lineLeftOpen); a stop ends
// the run.
bool Ask(Platform& platform, Report& report, const Question& question);

// "Comparing ARCHIVE to files in DIRECTORY", or "in current directory" for
// an empty one, and an empty line: the heading of an archive's entries.
void WriteComparingHeading(Report& report, std::string_view archiveName, std::string_view directory,
                           NameEncoding encoding);

// The line of an entry whose file /T found.
std::string_view TestLine(bool deleteFromArchive);
// The lines of each outcome, in both modes.
inline constexpr std::string_view kKeptLine = " -- file NOT deleted";
inline constexpr std::string_view kNotFoundLine = " -- Matching file not found";
inline constexpr std::string_view kDeletedLine = " -- File deleted";
// Under --trash, in place of kDeletedLine; and the line of a file that no
// trash on its own file system can take, which stays.
inline constexpr std::string_view kTrashedLine = " -- File moved to trash";
inline constexpr std::string_view kNoTrashLine = " -- No trash can take it -- file NOT deleted";
inline constexpr std::string_view kChangedLine = " -- File changed -- file NOT deleted";
inline constexpr std::string_view kMarkedLine = " -- File marked for deletion";
inline constexpr std::string_view kMarkedOnAskLine = " -- marked";
// True when a DOS date and time lie exactly one hour before or after
// another (their seconds equal).
bool DosTimesOneHourApart(std::uint16_t dateA, std::uint16_t timeA, std::uint16_t dateB, std::uint16_t timeB);

// Compares each entry with the file of its name in the target directory and
// deletes the file or marks the entry as the options direct. Leaves the
// number of entries marked in table.markedCount. The archive is the one
// the table was read from, archiveName in archiveDirectory. False when a
// file that was to be deleted had changed since its comparison and stays.
// Each outcome is told to told, where given (without it, the text report
// alone is written).
bool MatchEntries(Platform& platform, Report& report, EntryTable& table, std::string_view archiveDirectory,
                  std::string_view archiveName, std::string_view targetDirectory, const RunSettings& settings,
                  Outcomes* told = nullptr);

// True when the first n bytes of a and b are equal; n = 0 gives true.
bool SameBytes(const void* a, const void* b, std::uint16_t n);

// Writes a name filled with blanks to 12 columns, as every line about an
// entry or an archive begins; the line stays open.
void WriteNameColumn(Report& report, std::string_view name);

// Erases the file, then writes the message and a line end. A failed erase
// stops the run before anything is written. The path is used whole (an
// archive path reaches 77 characters, the response file's 76).
void DeleteAndReport(Platform& platform, Report& report, std::string_view path, std::string_view message);

// Marks the entry, counts it in table.markedCount and writes the message and
// a line end.
void MarkEntry(Report& report, EntryTable& table, bool& marked, std::string_view message);

// True when the entry name can name exactly one file of a directory: not
// empty, not "." or "..", and free of wildcards, separators and every other
// character DOS forbids in a name.
bool NamesOneFile(std::string_view name);

}  // namespace korvan
