#include "cleanup/long_names.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "archive/entry_times.h"
#include "cleanup/clean_archive.h"
#include "cleanup/long_name_ladder.h"
#include "text/cp437.h"
#include "text/crc32.h"
#include "text/entry_path.h"
#include "text/unicode_names.h"

namespace korvan {
namespace {

constexpr std::size_t kNameColumns = 12;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// The file type of a symbolic link in a Unix mode's bits 12 to 15.
constexpr std::uint8_t kUnixSymbolicLink = 10;
// The longest command line that the interpreter takes.
constexpr std::size_t kLongestCommand = 255;

// A ZIP entry: the size, then the CRC-32 (--crc, --content) or the
// recorded times.
class ZipComparison final : public EntryComparison {
 public:
  ZipComparison(HostTree& tree, BaseDirectory& base, const ZipLayout& layout, EntryTimeReader& times,
                const RunSettings& settings)
      : tree_(tree), base_(base), layout_(layout), times_(times), settings_(settings) {}
  Difference Compare(std::size_t index, const std::string& spelling, const FileIdentity& file) override {
    const LayoutEntry& entry = layout_.entries[index];
    if (file.size != entry.uncompressedSize) return Difference::kSize;
    if (settings_.crc) {
      std::uint32_t crc = 0;
      const HostStatus status = FileCrc32(base_, spelling, file, crc);
      if (status.Failed()) return Difference::kUnreadable;
      if (!status.ok()) return Difference::kChanged;
      return crc == entry.crc ? Difference::kNone : Difference::kCrc;
    }
    const EntryTimes recorded = times_.Read(entry);
    if (TimeAgrees(tree_, entry, recorded.seconds, recorded.count, file)) return Difference::kNone;
    if (TimeTally* tally = settings_.timeTally) {
      ++tally->files;
      FileIdentity earlier = file, later = file;
      earlier.modifiedSeconds -= 3600;
      later.modifiedSeconds += 3600;
      if (TimeAgrees(tree_, entry, recorded.seconds, recorded.count, earlier) ||
          TimeAgrees(tree_, entry, recorded.seconds, recorded.count, later)) {
        ++tally->oneHourOff;
      }
    }
    return Difference::kTime;
  }

  // A link stored as an entry (Info-ZIP's -y) holds its target as its data:
  // the target agrees in size and CRC-32.
  Difference CompareLink(std::size_t index, std::string_view target) override {
    const LayoutEntry& entry = layout_.entries[index];
    const bool same =
        target.size() == entry.uncompressedSize && Crc32Update(0, target.data(), target.size()) == entry.crc;
    return same ? Difference::kNone : Difference::kLink;
  }

 private:
  HostTree& tree_;
  BaseDirectory& base_;
  const ZipLayout& layout_;
  EntryTimeReader& times_;
  const RunSettings& settings_;
};

}  // namespace

void ArchivesStillToRead::Remove(const FileIdentity& id) {
  auto at = count_.find({id.device, id.inode});
  if (at != count_.end() && --at->second == 0) count_.erase(at);
}

LongNameArchive LongNameArchiveOf(std::string_view path, std::string_view separators) {
  LongNameArchive archive;
  archive.path = std::string(path);
  const std::size_t slash = path.find_last_of(separators);
  if (slash != std::string_view::npos) {
    archive.directory = std::string(path.substr(0, slash + 1));
    archive.name = std::string(path.substr(slash + 1));
  } else {
    archive.name = std::string(path);
  }
  return archive;
}

std::vector<std::string> EntryNameSpellings(std::string_view rawName, std::uint16_t flags, std::uint8_t madeBy) {
  std::vector<std::string> spellings;
  std::string_view raw = WithoutClosingSlash(rawName);
  if (IsDirectoryEntry(raw, madeBy) && raw.back() == '\\') raw.remove_suffix(1);
  const bool utf8 = IsValidUtf8(raw);
  if ((flags & kFlagUtf8) && !utf8) return spellings;
  std::vector<std::string> forms{std::string(raw)};
  if (!(flags & kFlagUtf8) && !utf8) forms.push_back(Cp437ToUtf8(raw));
  // What extractors write in its place: unzip the OEM bytes of a name made
  // on FAT or HPFS as ISO 8859-1, bsdtar a decomposed name composed.
  if (madeBy == 0 || madeBy == 6) {
    if (std::optional<std::string> iso = OemToIsoForm(raw)) forms.push_back(std::move(*iso));
  }
  if (utf8) {
    if (std::optional<std::string> composed = ComposedForm(raw)) forms.push_back(std::move(*composed));
  }
  // Both turn backslashes into directories (unzip those of a FAT-made name,
  // bsdtar every one); a name that keeps one is never looked up.
  if (raw.find('\\') != std::string_view::npos) {
    for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
      std::string slashed = forms[i];
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      forms.push_back(std::move(slashed));
    }
  }
  for (std::string& form : forms) {
    if (!IsSearchableEntryPath(form)) continue;
    if (std::find(spellings.begin(), spellings.end(), form) == spellings.end()) spellings.push_back(std::move(form));
  }
  return spellings;
}

void WriteLongNameColumn(Report& report, std::string_view rawName) {
  const std::string shown = ShownEntryName(rawName);
  report.WriteName(shown, NameEncoding::kUtf8);
  // Filled by the columns the name takes on a terminal, not by its bytes.
  for (std::size_t column = TerminalColumns(shown); column < kNameColumns; ++column) report.WriteChar(' ');
}

bool TimeAgrees(HostTree& tree, const LayoutEntry& entry, const std::int64_t* recorded, std::size_t recordedCount,
                const FileIdentity& file) {
  for (std::size_t i = 0; i < recordedCount; ++i) {
    if (recorded[i] == file.modifiedSeconds) return true;
  }
  std::int64_t dos = 0;
  if (!tree.HostTimeOfDosTime(entry.date, entry.time, dos)) return false;
  // The file's time rounded down and up to the two-second grid.
  const std::int64_t seconds = file.modifiedSeconds;
  const std::int64_t down = seconds - (((seconds % 2) + 2) % 2);
  const std::int64_t up = (down == seconds && file.modifiedNanoseconds == 0) ? down : down + 2;
  return dos == down || dos == up;
}

bool MatchLongNames(Platform& platform, Report& report, HostTree& tree, BaseDirectory& base, const ZipLayout& layout,
                    ByteSource& source, const LongNameArchive& archive, const RunSettings& settings,
                    LongNameMarks& marks, Outcomes* told) {
  TextOutcomes text(report);
  Outcomes& outcomes = told != nullptr ? *told : text.outcomes;
  marks.marked.assign(layout.entries.size(), false);
  marks.count = 0;
  marks.files.clear();
  marks.wouldMark.assign(layout.entries.size(), false);
  marks.wouldCount = 0;
  marks.wouldAsk = false;
  WriteComparingLine(report, archive);
  if (layout.entries.empty()) {
    report.Write("ZIP file has no entries");
    report.LineEnd();
  }
  EntryTimeReader times(source);
  ZipComparison comparison(tree, base, layout, times, settings);
  MatchContext context{platform, report,          tree, base,           comparison,     archive, settings, marks,
                       outcomes, FilesStoodFor(), true, EntryOutcome{}, FileIdentity{}, {}};
  DirectorySpellings dirs;
  // How many entries have each name, byte for byte, as the archiver's list
  // names them.
  std::map<std::string_view, std::size_t> entriesNamed;
  if (settings.deleteFromArchive) {
    for (const LayoutEntry& layoutEntry : layout.entries) ++entriesNamed[layout.Name(layoutEntry)];
  }
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const LayoutEntry& layoutEntry = layout.entries[i];
    const std::string_view raw = layout.Name(layoutEntry);
    const std::vector<std::string> spellings = EntryNameSpellings(raw, layoutEntry.flags, layoutEntry.madeBy);
    if (!settings.deleteFromArchive) AddDirectories(dirs, raw, spellings, layoutEntry.madeBy);
    // A directory entry has its line among the directories alone.
    if (IsDirectoryEntry(raw, layoutEntry.madeBy)) continue;
    LadderEntry entry;
    entry.index = i;
    entry.shown = raw;
    entry.spellings = spellings;
    entry.symbolicLink = layoutEntry.unixType == kUnixSymbolicLink;
    entry.nameShared = settings.deleteFromArchive && entriesNamed[raw] > 1;
    MatchOne(context, entry);
  }
  if (!settings.deleteFromArchive)
    RemoveDirectories(platform, report, outcomes, base, archive.directory, dirs, settings);

  if (settings.test && !settings.deleteFromArchive) {
    report.LineEnd();
    report.Write("Test specified -- directory files not deleted");
    report.LineEnd();
  }
  return context.allDone;
}

std::string EscapePathWord(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 32 || byte >= 127 || ch == '%' || ch == '<' || ch == '>' || ch == '|' || ch == '"') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string WholeNameArchiverCommand(std::string_view archivePath, std::string_view responsePath) {
  return std::string(kArchiverName) + " -d -w " + EscapePathWord(archivePath) + " @" + EscapePathWord(responsePath) +
         " >NUL";
}

namespace {

// The response file through the host's files, by its host path beside the
// archive.
class HostListFile final : public ArchiverListFile {
 public:
  HostListFile(HostFiles& files, BaseDirectory& base, std::string path)
      : files_(files), base_(base), path_(std::move(path)) {}
  Made CreateNew() override {
    if (Succeeded(files_.CreateExclusive(path_, file_), error_)) return Made::kMade;
    // Someone's file of that name came after the look at the directory, or
    // the directory takes no new file.
    NodeInfo there;
    return base_.Lookup(kResponseFileName, there).NotFound() ? Made::kNotMade : Made::kNameTaken;
  }
  bool Write(std::string_view line) override {
    return Succeeded(files_.Write(file_, line.data(), line.size()), error_);
  }
  bool IdentifyOpen(FileIdentity& identity) override {
    HostFileInfo info;
    if (!Succeeded(files_.StatusOfOpen(file_, info), error_)) return false;
    identity = info.identity;
    return true;
  }
  bool Close() override { return Succeeded(files_.Close(file_), error_); }
  bool EraseIfUnchanged(const FileIdentity& identity) override {
    return base_.EraseIfUnchanged(kResponseFileName, identity).ok();
  }
  bool IdentifyByName(FileIdentity& identity) override {
    NodeInfo info;
    if (!base_.Lookup(kResponseFileName, info).ok() || info.kind != NodeKind::kRegular) return false;
    identity = info.identity;
    return true;
  }

 private:
  HostFiles& files_;
  BaseDirectory& base_;
  std::string path_;
  HostFile file_ = kNoHostFile;
  std::string error_;
};

// The response file: made new beside the archive, one line for each marked
// entry in central order. Gives its identity as written; false, with the
// words of the report, when it could not be made or written.
bool WriteLongNameList(HostListFile& file, const ZipLayout& layout, const LongNameMarks& marks,
                       std::optional<FileIdentity>& written, std::string_view& why) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    if (marks.marked[i]) lines.push_back(std::string(layout.Name(layout.entries[i])) + "\r\n");
  }
  switch (WriteArchiverList(file, lines, written)) {
    case ListWritten::kWritten:
      return true;
    case ListWritten::kNameTaken:
      why = kListExistsLine;
      return false;
    case ListWritten::kNotMade:
      why = " -- ZipFile.Rsp cannot be created, ZIP file not changed";
      return false;
    case ListWritten::kNotWritten:
      EraseArchiverList(file, written);
      why = " -- ZipFile.Rsp cannot be written, ZIP file not changed";
      return false;
    case ListWritten::kNotIdentified:
      break;
  }
  // A list that cannot be told from another file is never erased.
  why = " -- ZipFile.Rsp cannot be checked, ZIP file not changed";
  return false;
}

// What the interpreter is handed: the runner puts "/C " before the command,
// and the whole must fit in what the host passes on.
bool ArchiverCommandFits(Process& process, std::string_view command) {
  constexpr std::string_view kInterpreterSwitch = "/C ";
  return kInterpreterSwitch.size() + command.size() <= std::min(process.ParameterLimit(), kLongestCommand);
}

// Runs the archiver over the list when the archive is still the file read
// and no planted program would take its place; the reason it did not run is
// written.
ArchiverOutcome RunWholeNameArchiver(Platform& platform, Report& report, HostFiles& files,
                                     const LongNameArchive& archive, const LongNameMarks& marks,
                                     const std::string& responsePath, bool toTrash) {
  const std::string command = WholeNameArchiverCommand(archive.path, responsePath);
  const ArchiverCall call{command,
                          archive.identity,
                          marks.files,
                          toTrash,
                          &files,
                          [&](FileIdentity& now) {
                            std::string error;
                            HostFileInfo info;
                            if (!Succeeded(files.Status(archive.path, info), error)) return false;
                            now = info.identity;
                            return true;
                          },
                          [&](std::string& hostPath) {
                            if (!ArchiverCommandFits(platform.process, command)) {
                              report.Write(" -- Command line too long, not run");
                              return false;
                            }
                            hostPath = archive.path;
                            return true;
                          }};
  return RunArchiverOverList(platform, report, call);
}

// The archive's name in its directory is a symbolic link to the file read:
// the directory holds no archive of that name to delete.
bool ReachedThroughLink(HostTree* tree, BaseDirectory& base, const LongNameArchive& archive) {
  NodeInfo atName, followed;
  return tree != nullptr && base.Lookup(archive.name, atName).NotFound() && tree->Stat(archive.path, followed).ok() &&
         followed.identity.SameFile(archive.identity);
}

// The archive whose every entry is marked deleted whole (under --trash,
// moved to the trash), while it is the file read, by its name in the
// directory whose files were compared.
bool DeleteWholeArchive(Platform& platform, Report& report, BaseDirectory& base, const LongNameArchive& archive,
                        bool toTrash, std::string_view testLine) {
  WholeArchiveCall call;
  call.toTrash = toTrash;
  call.testLine = testLine;
  call.eraseIfUnchanged = [&](bool trash) {
    const HostStatus status = trash ? base.TrashIfUnchanged(archive.name, archive.identity)
                                    : base.EraseIfUnchanged(archive.name, archive.identity);
    if (status.ok()) return WholeErase::kDone;
    if (status.NoTrash()) return WholeErase::kNoTrash;
    if (status.Changed() || status.NotFound()) return WholeErase::kChanged;
    return WholeErase::kFailed;
  };
  call.reachedThroughLink = [&] { return ReachedThroughLink(platform.tree, base, archive); };
  return DeleteArchiveWhole(report, call);
}

// Every entry is marked but for directory entries that hold nothing: those
// alone would keep a husk of the archive, whose directories are on disk.
bool EveryFileEntryMarked(const ZipLayout& layout, const std::vector<bool>& marked, std::uint64_t count) {
  if (count == 0) return false;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const LayoutEntry& entry = layout.entries[i];
    if (marked[i]) continue;
    const std::string_view name = layout.Name(entry);
    const bool emptyDirectory = !name.empty() && name.back() == '/' && entry.uncompressedSize == 0;
    if (!emptyDirectory) return false;
  }
  return true;
}

// Under -t: the line that tells what the real run would do with the
// archive, whose whole is not deleted (nothing is changed).
void WriteWouldLeave(Report& report, const LongNameArchive& archive, const LongNameMarks& marks) {
  report.LineEnd();
  WriteLongNameColumn(report, archive.name);
  report.Write(marks.wouldAsk ? " -- Test specified: up to " : " -- Test specified: ");
  report.Write(std::to_string(marks.wouldCount));
  report.Write(marks.wouldCount == 1 ? " entry" : " entries");
  report.Write(" would leave the ZIP file, ZIP file not changed");
  report.LineEnd();
}

// Under -t: the line of the archive that the real run would delete whole.
std::string_view WouldDeleteLine(bool toTrash, bool asked) {
  if (asked) {
    return toTrash ? "All files in ZIP file match -- Test specified: ZIP file would be moved to trash if every answer "
                     "is Y"
                   : "All files in ZIP file match -- Test specified: ZIP file would be deleted if every answer is Y";
  }
  return toTrash ? "All files in ZIP file match -- Test specified: ZIP file would be moved to trash"
                 : "All files in ZIP file match -- Test specified: ZIP file would be deleted";
}

}  // namespace

bool CleanLongNameArchive(Platform& platform, Report& report, HostFiles& files, BaseDirectory& base,
                          const ZipLayout& layout, const LongNameMarks& marks, const LongNameArchive& archive,
                          bool test, bool toTrash) {
  // Under -t the line tells what the real run would do.
  const std::uint64_t count = test ? marks.wouldCount : marks.count;
  if (count == 0) {
    WriteNothingMarked(report, test);
    return true;
  }
  // Only a layout that accounts for every byte of the file, with every file
  // entry marked, each by a file of its own, shows that all of it is
  // present; an archive with bytes in front of it (a stub, whatever its
  // offsets) is never removed.
  if (EveryFileEntryMarked(layout, test ? marks.wouldMark : marks.marked, count) && layout.Rewritable()) {
    return DeleteWholeArchive(platform, report, base, archive, toTrash,
                              test ? WouldDeleteLine(toTrash, marks.wouldAsk) : "");
  }
  if (test) {
    WriteWouldLeave(report, archive, marks);
    return true;
  }

  report.LineEnd();
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ZIPing ");
  HostTree* tree = platform.tree;
  std::vector<std::string> names;
  if (tree == nullptr || !tree->ListDirectory(archive.directory, names).ok()) {
    RuntimeError(platform, dos_error::kAccessDenied);
  }
  for (const std::string& name : names) {
    if (EqualsIgnoringAsciiCase(name, kResponseFileName)) {
      report.Write(kListExistsLine);
      report.LineEnd();
      return false;
    }
  }
  const std::string responsePath = archive.directory + std::string(kResponseFileName);
  HostListFile list(files, base, responsePath);
  std::optional<FileIdentity> listWritten;
  std::string_view why;
  if (!WriteLongNameList(list, layout, marks, listWritten, why)) {
    report.Write(why);
    report.LineEnd();
    return false;
  }

  const ArchiverOutcome run = RunWholeNameArchiver(platform, report, files, archive, marks, responsePath, toTrash);
  // A stop that came after the archiver finished its change does not undo
  // it: the time and the list are seen to first. A time that cannot be set
  // goes unnoticed, as it does for a DOS archive.
  return EndArchiverRun(
      report, run, kInterruptedLine,
      [&] {
        (void)files.SetModifiedTime(archive.path, archive.identity.modifiedSeconds,
                                    archive.identity.modifiedNanoseconds);
      },
      [&] { return EraseArchiverList(list, listWritten); });
}

}  // namespace korvan
