#include "cleanup/match_entries.h"

#include <array>

#include "platform/dos_names.h"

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

enum class Difference { kNone, kSize, kDate, kTime };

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

void WriteDifference(RunState& state, Difference d) {
  switch (d) {
    case Difference::kSize: state.report.Write(" -- File size differs"); break;
    case Difference::kDate: state.report.Write(" -- File date differs"); break;
    case Difference::kTime: state.report.Write(" -- File time differs"); break;
    case Difference::kNone: break;
  }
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
bool FindEntryFile(RunState& state, const ArchiveEntry& entry, std::string_view path, bool deleteFromArchive,
                   SearchResult& found) {
  if (entry.nameCut || !NamesOneFile(entry.name) || path.size() > kLongestFilePath) return false;
  if (state.platform.files.FindFirst(path, attribute::kAnyEntry, found) != dos_error::kNone) return false;
  return IsEntryFile(entry, found, deleteFromArchive);
}

// False for the two files that are no copy of an entry whatever their name:
// the archive being processed (an archive may hold an older copy of itself)
// and, under /D, the response file, which the archive cleanup overwrites
// under that very path.
bool MayRemove(const RunState& state, std::string_view path, bool deleteFromArchive) {
  FullPathText archivePath(state.archiveDirectory);
  archivePath.Append(state.archiveName);
  if (SameDosName(path, archivePath)) return false;
  if (deleteFromArchive) {
    FullPathText responsePath(state.archiveDirectory);
    responsePath.Append(kResponseFileName);
    if (SameDosName(path, responsePath)) return false;
  }
  return true;
}

// Asks the verify question; true on "y" or "Y". A no ends the line.
bool AskDelete(RunState& state) {
  state.report.Write(" -- Delete file?  (Y or N) ");
  // The question stands in the report before the wait, wherever the report
  // goes.
  CheckIo(state.platform, state.platform.console.Flush());
  char answer = state.platform.console.ReadKey();
  if (answer == 'y' || answer == 'Y') return true;
  state.report.LineEnd();
  return false;
}

void MatchOne(RunState& state, ArchiveEntry& entry, std::string_view targetDirectory, const RunSettings& options) {
  WriteNameColumn(state, entry.name);

  FullPathText path(targetDirectory);
  path.Append(entry.name);
  SearchResult found;
  if (!FindEntryFile(state, entry, path, options.deleteFromArchive, found)) {
    state.report.Write(" -- Matching file not found");
    state.report.LineEnd();
    return;
  }
  Difference difference = Compare(entry, found);
  WriteDifference(state, difference);
  const bool allEqual = difference == Difference::kNone;
  const bool mayRemove = MayRemove(state, path, options.deleteFromArchive);

  if (options.test) {
    state.report.Write(options.deleteFromArchive ? " -- File found, but NOT deleted from ZIP file"
                                                 : " -- File found, but NOT deleted from directory");
    state.report.LineEnd();
  } else if (!mayRemove) {
    state.report.Write(" -- file NOT deleted");
    state.report.LineEnd();
  } else if (options.verify) {
    if (!AskDelete(state)) return;
    if (options.deleteFromArchive) {
      MarkEntry(state, entry.marked, " -- marked");
    } else {
      DeleteAndReport(state, path, " -- File deleted");
    }
  } else if (options.force || allEqual) {
    if (options.deleteFromArchive) {
      MarkEntry(state, entry.marked, " -- File marked for deletion");
    } else {
      DeleteAndReport(state, path, " -- File deleted");
    }
  } else {
    state.report.Write(" -- file NOT deleted");
    state.report.LineEnd();
  }
}

}  // namespace

bool SameBytes(const void* a, const void* b, std::uint16_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::uint16_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

bool NamesOneFile(std::string_view name) {
  if (!IsListableDosName(name)) return false;
  // ".", ".." and longer runs of dots name directories, not files.
  return name.find_first_not_of('.') != std::string_view::npos;
}

void MatchEntries(RunState& state, EntryTable& entryTable, std::string_view targetDirectory, bool verify,
                  bool test, bool force, bool deleteFromArchive) {
  const PathText directory(targetDirectory);
  const RunSettings options{verify, test, force, deleteFromArchive};
  state.markedCount = 0;
  const std::uint16_t count = state.entryCount;

  if (count > 0) {
    state.report.Write("Comparing ");
    state.report.Write(state.archiveName);
    if (directory.View() == ".\\") {
      state.report.Write(" to files in current directory");
    } else {
      state.report.Write(" to files in ");
      state.report.Write(directory);
    }
    state.report.LineEnd();
    state.report.LineEnd();
  }
  for (std::uint16_t i = 0; i < count; ++i) MatchOne(state, entryTable.slots[i], directory, options);

  if (test && !deleteFromArchive) {
    state.report.LineEnd();
    state.report.Write("Test specified -- directory files not deleted");
    state.report.LineEnd();
  }
}

void WriteNameColumn(RunState& state, std::string_view name) {
  state.report.Write(name);
  for (std::size_t i = name.size(); i < kNameColumns; ++i) state.report.WriteChar(' ');
}

void DeleteAndReport(RunState& state, std::string_view path, std::string_view message) {
  CheckIo(state.platform, state.platform.files.Erase(path));
  state.report.Write(MessageText(message));
  state.report.LineEnd();
}

void MarkEntry(RunState& state, bool& marked, std::string_view message) {
  marked = true;
  ++state.markedCount;
  state.report.Write(MessageText(message));
  state.report.LineEnd();
}

}  // namespace korvan
