#include "cleanup/match_entries.h"

#include <array>

#include "archive/archive_list.h"
#include "cleanup/clean_archive.h"
#include "cleanup/ladder.h"
#include "cleanup/outcomes.h"
#include "cleanup/words_of.h"
#include "dos/dos_names.h"

namespace korvan {
namespace {

constexpr std::size_t kNameColumns = NameText::kCapacity;
// The longest path that DOS takes for a file; a longer one would be cut and
// name another file.
constexpr std::size_t kLongestFilePath = PathText::kCapacity;

using MessageText = FixedText<65>;

// Values as DOS keeps them in memory: least significant byte first.
std::array<std::uint8_t, 4> Bytes32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
std::array<std::uint8_t, 2> Bytes16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

bool SameWord(std::uint16_t a, std::uint16_t b) {
  auto x = Bytes16(a), y = Bytes16(b);
  return SameBytes(x.data(), y.data(), 2);
}

// Size, date and time in this order; the first difference counts. A host
// keeps times finer than the DOS grid of two seconds, so the file's time
// agrees when it agrees rounded down or rounded up to the grid.
Difference Compare(const ArchiveEntry& entry, const SearchResult& found) {
  auto entrySize = Bytes32(entry.uncompressedSize), fileSize = Bytes32(found.size);
  if (entry.sizeOver32Bits || found.sizeOver32Bits || !SameBytes(entrySize.data(), fileSize.data(), 4)) {
    return Difference::kSize;
  }
  if (found.dateTimeBeyondDos) return Difference::kDate;
  const std::array<DosDateTime, 2> neighbours{found.dateTime, found.dateTimeUp};
  bool dateAgrees = false;
  bool bothAgree = false;
  for (const DosDateTime& n : neighbours) {
    if (!SameWord(entry.date, n.date)) continue;
    dateAgrees = true;
    if (SameWord(entry.time, n.time)) bothAgree = true;
  }
  if (!dateAgrees) return Difference::kDate;
  if (!bothAgree) return Difference::kTime;
  return Difference::kNone;
}

// The file that the search found is the entry's own file: its name is the
// entry's (a host that cuts or pads names would otherwise let the path name
// another file), and under /D it is a file, not a directory or volume label,
// since marking removes the entry from the archive.
bool IsEntryFile(const ArchiveEntry& entry, const SearchResult& found, bool deleteFromArchive) {
  if (!SameDosName(found.name, entry.name)) return false;
  if (deleteFromArchive && (found.attribute & (attribute::kDirectory | attribute::kVolumeLabel))) return false;
  return true;
}

// Looks for the entry's own file; false when there is none, or when the
// entry's name or path cannot name one file of the target directory.
bool FindEntryFile(DosFiles& files, const ArchiveEntry& entry, std::string_view path, bool deleteFromArchive,
                   SearchResult& found) {
  if (entry.nameCut || !NamesOneFile(entry.name) || path.size() > kLongestFilePath) return false;
  if (files.FindFirst(path, attribute::kAnyEntry, found) != dos_error::kNone) return false;
  return IsEntryFile(entry, found, deleteFromArchive);
}

// The archive being processed, as the matching sees it.
struct ArchiveAtHand {
  std::string_view directory;
  std::string_view name;
};

// False for the two files that are no copy of an entry whatever their name:
// the archive being processed (an archive may hold an older copy of itself)
// and, under /D, the response file, which the archive cleanup overwrites
// under that very path.
bool MayRemove(const ArchiveAtHand& archive, std::string_view path, bool deleteFromArchive) {
  if (SameDosName(path, ArchivePath(archive.directory, archive.name))) return false;
  if (deleteFromArchive && SameDosName(path, ResponseFilePath(archive.directory))) return false;
  return true;
}

// The verify question of DOS mode: every key but Y is a no, and the line
// is left to the outcome.
bool AskDelete(Platform& platform, Report& report, std::string_view question) {
  Question q{question, OtherKeys::kNo, "", ""};
  q.lineLeftOpen = true;
  return Ask(platform, report, q);
}

// Counts a file of the entry's size that differs from it in its time alone.
void CountTimeDifference(TimeTally* tally, const ArchiveEntry& entry, const SearchResult& found,
                         Difference difference) {
  if (tally == nullptr || (difference != Difference::kDate && difference != Difference::kTime)) return;
  ++tally->files;
  for (const DosDateTime& n : {found.dateTime, found.dateTimeUp}) {
    if (DosTimesOneHourApart(entry.date, entry.time, n.date, n.time)) {
      ++tally->oneHourOff;
      break;
    }
  }
}

// The entry's file is deleted (under --trash, moved to the trash) if it is
// still the one compared; false when it has changed, or no trash can take
// it, and it stays.
template <typename Tell>
bool DeleteEntryFile(Platform& platform, Report& report, std::string_view path, const SearchResult& found, bool toTrash,
                     Tell tell) {
  // As for every erase: the report so far stands on standard output first.
  report.Flush();
  const HostStatus err = toTrash ? platform.files.TrashIfUnchanged(path, found.identity)
                                 : platform.files.EraseIfUnchanged(path, found.identity);
  if (err == dos_error::kFileChanged) {
    tell(Action::kKept, KeptReason::kChanged, kChangedLine);
    return false;
  }
  if (toTrash && err == dos_error::kNoTrash) {
    tell(Action::kKept, KeptReason::kNoTrash, kNoTrashLine);
    return false;
  }
  CheckIo(platform, err);
  if (toTrash) {
    tell(Action::kTrashed, KeptReason::kNone, kTrashedLine);
  } else {
    tell(Action::kDeleted, KeptReason::kNone, kDeletedLine);
  }
  return true;
}

// False when a file that was to be deleted had changed and stays.
bool MatchOne(Platform& platform, Report& report, Outcomes& outcomes, EntryTable& table, const ArchiveAtHand& archive,
              ArchiveEntry& entry, std::string_view targetDirectory, const RunSettings& options,
              FilesStoodFor& stoodFor) {
  WriteNameColumn(report, entry.name);
  EntryOutcome told;
  told.entry = entry.name;
  // The entry's line ends with its outcome.
  auto tell = [&](Action action, KeptReason reason, std::string_view text) {
    told.action = action;
    told.reason = reason;
    told.text = text;
    outcomes.Entry(told);
  };

  FullPathText path(targetDirectory);
  path.Append(entry.name);
  SearchResult found;
  EntryFacts facts;
  facts.found =
      FindEntryFile(platform.files, entry, path, options.deleteFromArchive, found) ? FileFound::kOne : FileFound::kNone;
  if (facts.found == FileFound::kOne) {
    told.path = path;
    told.file = &found.identity;
    facts.difference = Compare(entry, found);
    CountTimeDifference(options.timeTally, entry, found, facts.difference);
    WriteDifference(report, facts.difference);
    told.difference = DifferenceWord(facts.difference);
    // Under /D, a file that already stands for an earlier entry vouches for
    // no other: the directory holds a copy of one of them at most.
    facts.mayRemove = MayRemove(archive, path, options.deleteFromArchive) &&
                      !(options.deleteFromArchive && stoodFor.Contains(found.identity));
    facts.entryDamaged = entry.localRecordFailed;
  }

  const LadderStep step = ChooseStep(facts, options, kDosLadder);
  if (step.move == LadderMove::kTell) {
    tell(Action::kKept, step.reason, step.line);
    return !step.notDone;
  }
  if (step.move == LadderMove::kAsk && !AskDelete(platform, report, step.question)) {
    tell(Action::kKept, KeptReason::kDeclined, step.declinedLine);
    return true;
  }
  if (step.act != Action::kMarked) {
    return DeleteEntryFile(platform, report, path, found, step.act == Action::kTrashed, tell);
  }
  stoodFor.Add(found.identity);
  entry.file = found.identity;
  report.Flush();
  entry.marked = true;
  ++table.markedCount;
  tell(Action::kMarked, KeptReason::kNone, step.markLine);
  return true;
}

}  // namespace

EntryDecision DecideEntry(const RunSettings& settings, bool allEqual, bool mayRemove, bool testListsKept) {
  if (settings.test && !(testListsKept && !mayRemove)) return EntryDecision::kListOnly;
  if (!mayRemove) return EntryDecision::kKeep;
  if (settings.verify) return EntryDecision::kAsk;
  if (settings.force || allEqual) return EntryDecision::kRemove;
  return EntryDecision::kKeep;
}

bool Ask(Platform& platform, Report& report, const Question& question) {
  report.Write(question.text);
  // The question stands in the report before the wait, wherever the report
  // goes.
  report.Flush();
  while (true) {
    const char answer = platform.console.ReadKey();
    if (platform.console.KeyWaitInterrupted()) {
      if (!question.interrupted.empty()) report.Write(question.interrupted);
      EndInterrupted(report);
    }
    if (answer == 'y' || answer == 'Y') return true;
    if (question.otherKeys == OtherKeys::kNo || answer == 'n' || answer == 'N' || answer == 0) break;
  }
  if (question.lineLeftOpen) return false;
  if (!question.declined.empty()) report.Write(question.declined);
  report.LineEnd();
  return false;
}

void WriteComparingHeading(Report& report, std::string_view archiveName, std::string_view directory,
                           NameEncoding encoding) {
  report.Write("Comparing ");
  report.WriteName(archiveName, encoding);
  if (directory.empty()) {
    report.Write(" to files in current directory");
  } else {
    report.Write(" to files in ");
    report.WriteName(directory, encoding);
  }
  report.LineEnd();
  report.LineEnd();
}

std::string_view TestLine(bool deleteFromArchive) {
  return deleteFromArchive ? " -- File found, but NOT deleted from ZIP file"
                           : " -- File found, but NOT deleted from directory";
}

namespace {

// Each difference as an outcome names it, and as the report's line says it.
struct DifferenceWords {
  Difference value;
  std::string_view word, line;
};
constexpr DifferenceWords kDifferenceWords[] = {
    {Difference::kNone, "none", ""},
    {Difference::kSize, "size", " -- File size differs"},
    {Difference::kDate, "date", " -- File date differs"},
    {Difference::kTime, "time", " -- File time differs"},
    {Difference::kCrc, "crc", " -- File CRC differs"},
    {Difference::kContent, "content", " -- File contents differ"},
    {Difference::kLink, "link", " -- Link target differs"},
    {Difference::kChanged, "changed", " -- File changed"},
    {Difference::kUnreadable, "unreadable", " -- File cannot be read"},
    {Difference::kEntryUnreadable, "entry_unreadable", " -- Entry cannot be read"},
};
static_assert(InEnumOrder(kDifferenceWords, Difference::kEntryUnreadable));

}  // namespace

std::string_view DifferenceWord(Difference d) { return kDifferenceWords[static_cast<std::size_t>(d)].word; }

void WriteDifference(Report& report, Difference d) {
  if (d != Difference::kNone) report.Write(kDifferenceWords[static_cast<std::size_t>(d)].line);
}

bool SameBytes(const void* a, const void* b, std::uint16_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::uint16_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

bool DosTimesOneHourApart(std::uint16_t dateA, std::uint16_t timeA, std::uint16_t dateB, std::uint16_t timeB) {
  // Minutes since 1980 on the proleptic calendar, by days from the civil date.
  auto minutes = [](std::uint16_t date, std::uint16_t time) {
    std::int64_t y = (date >> 9) + 1980;
    const std::int64_t m = (date >> 5) & 15, d = date & 31;
    y -= m <= 2;
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return days * 1440 + (time >> 11) * 60 + ((time >> 5) & 63);
  };
  if ((timeA & 31) != (timeB & 31)) return false;
  const std::int64_t apart = minutes(dateA, timeA) - minutes(dateB, timeB);
  return apart == 60 || apart == -60;
}

bool NamesOneFile(std::string_view name) {
  if (!IsListableDosName(name)) return false;
  // ".", ".." and longer runs of dots name directories, not files.
  return name.find_first_not_of('.') != std::string_view::npos;
}

bool MatchEntries(Platform& platform, Report& report, EntryTable& table, std::string_view archiveDirectory,
                  std::string_view archiveName, std::string_view targetDirectory, const RunSettings& settings,
                  Outcomes* told) {
  TextOutcomes text(report);
  Outcomes& outcomes = told != nullptr ? *told : text.outcomes;
  const PathText directory(targetDirectory);
  const ArchiveAtHand archive{archiveDirectory, archiveName};
  table.markedCount = 0;
  const std::uint16_t count = table.entryCount;

  if (count > 0) {
    WriteComparingHeading(report, archiveName, directory.View() == ".\\" ? std::string_view() : directory.View(),
                          NameEncoding::kCp437);
  }
  FilesStoodFor stoodFor(settings.deleteFromArchive ? count : 0);
  bool allDeleted = true;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!MatchOne(platform, report, outcomes, table, archive, table.slots[i], directory, settings, stoodFor)) {
      allDeleted = false;
    }
  }

  if (settings.test && !settings.deleteFromArchive) {
    report.LineEnd();
    report.Write("Test specified -- directory files not deleted");
    report.LineEnd();
  }
  return allDeleted;
}

void WriteNameColumn(Report& report, std::string_view name) {
  static constexpr std::string_view kBlanks = "            ";
  static_assert(kBlanks.size() == kNameColumns);
  report.WriteName(name);
  if (name.size() < kNameColumns) report.Write(kBlanks.substr(name.size()));
}

void DeleteAndReport(Platform& platform, Report& report, std::string_view path, std::string_view message) {
  // What the report has told so far stands on standard output before the
  // erase; when it cannot be written, the run stops here.
  report.Flush();
  CheckIo(platform, platform.files.Erase(path));
  report.Write(MessageText(message));
  report.LineEnd();
}

void MarkEntry(Report& report, EntryTable& table, bool& marked, std::string_view message) {
  report.Flush();
  marked = true;
  ++table.markedCount;
  report.Write(MessageText(message));
  report.LineEnd();
}

}  // namespace korvan
