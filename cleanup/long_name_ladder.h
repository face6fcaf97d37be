// The ladder of long-name mode, the same for every source of entries: each
// entry's file found beneath the archive's directory (its view: the host
// tree, one component at a time), compared through the source's own
// comparison, then the action (erase while unchanged, move to the trash,
// mark), with one set of device and inode numbers holding one file to one
// entry; and the directories the archive names, removed deepest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleanup/long_names.h"
#include "cleanup/match_entries.h"
#include "cleanup/outcomes.h"
#include "platform/host_tree.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Sends everything reported so far on before an action.
void FlushReport(Platform& platform);

// The user stopped the run: the open line says so, and the run ends.
inline constexpr std::string_view kInterruptedLine = " -- interrupted";

// A question of long-name mode: a key other than Y or N asks again; after a
// no the line is left to the caller's outcome, which says what was decided.
bool AskLongNames(Platform& platform, Report& report, std::string_view question);

std::string_view WithoutClosingSlash(std::string_view name);

// The name of a directory entry ends in "/" (or, for one made on DOS or
// Windows, where a name holds no backslash but as a separator, in "\").
bool IsDirectoryEntry(std::string_view raw, std::uint8_t madeBy);

// The directories that an archive names, by the raw bytes of their path,
// each with the spellings it may have on disk.
using DirectorySpellings = std::map<std::string, std::vector<std::string>>;

// Adds the directories of a path (and the path itself, for a directory
// entry), each with the spellings given for the whole path cut to as many
// components. Backslashes count as separators, as extractors make them.
void AddDirectories(DirectorySpellings& dirs, std::string_view rawName, const std::vector<std::string>& spellings,
                    std::uint8_t madeBy = 3);

// Removes the directories that are empty now, deepest first, each while it
// is the one found; each outcome is told.
void RemoveDirectories(Platform& platform, Report& report, Outcomes& outcomes, BaseDirectory& base,
                       const std::string& directory, const DirectorySpellings& dirs, const RunSettings& settings);

// How an entry of one kind of archive is compared with the file found for
// it: what each source of entries supplies to the one ladder below.
class EntryComparison {
 public:
  virtual Difference Compare(std::size_t index, const std::string& spelling, const FileIdentity& file) = 0;
  // A symbolic-link entry against the target of the link found for it.
  virtual Difference CompareLink(std::size_t index, std::string_view target) = 0;

 protected:
  ~EntryComparison() = default;
};

// What the ladder knows of an entry, whatever archive it came from.
struct LadderEntry {
  std::size_t index = 0;
  std::string_view shown;              // its name as the report writes it
  std::vector<std::string> spellings;  // the host paths it may have
  bool symbolicLink = false;           // its file is a symbolic link
  // Another entry of the archive has the very same name: the archiver's
  // list, which names entries, cannot remove this one alone.
  bool nameShared = false;
  // The set of hard links it belongs to (the index of one of them): the
  // entries of a set share one file. One of its own when none.
  std::size_t linkSet = static_cast<std::size_t>(-1);
  std::size_t LinkSet() const { return linkSet == static_cast<std::size_t>(-1) ? index : linkSet; }
};

// A file that the run removed (under -t, would remove) for an entry: the
// entry's set of hard links, and the path it was removed by.
struct RemovedFor {
  std::size_t linkSet = 0;
  std::string path;
};

struct MatchContext {
  Platform& platform;
  Report& report;
  HostTree& tree;
  BaseDirectory& base;
  EntryComparison& comparison;
  const LongNameArchive& archive;
  const RunSettings& settings;
  LongNameMarks& marks;
  Outcomes& outcomes;
  // The files that stand for a marked entry: one file, one entry. Under -t,
  // those that the real run would delete or mark.
  FilesStoodFor markedFiles;
  // False once a file to be deleted stayed, or a file could not be compared.
  bool allDone = true;
  // The outcome of the entry at hand, filled in as the ladder goes.
  EntryOutcome now{};
  FileIdentity nowFile{};
  // Whether the file found for the entry at hand may be written by its owner.
  bool nowWritable = true;
  // Outside /D: the files removed so far, by device and inode. One file
  // stands for one entry, or for the entries of one set of hard links.
  std::map<std::pair<std::uint64_t, std::uint64_t>, RemovedFor> removed{};
};

// The entry at hand's line ends with its outcome.
void Tell(MatchContext& context, Action action, KeptReason reason, std::string_view text);

// The ladder, for every kind of archive: found or not, which difference,
// /T, /V, /F, then the action, erase only while unchanged or mark.
void MatchOne(MatchContext& context, const LadderEntry& entry);

// The heading of an archive's entries.
void WriteComparingLine(Report& report, const LongNameArchive& archive);

// The line for an archive that is left as it is: why, and that nothing of
// it is touched.
void ReportArchiveLeft(Report& report, const LongNameArchive& archive, std::string_view why);

// Opens the archive's directory, once for all its entries. Where the host
// cannot (a directory that may be searched but not read), the archive's line
// says so, nothing of it is compared, and the run goes on: false.
bool OpenArchiveDirectory(HostTree& tree, Report& report, const LongNameArchive& archive,
                          std::unique_ptr<BaseDirectory>& base, ArchiveEnd& end);

}  // namespace korvan
