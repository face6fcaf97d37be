#include "cleanup/long_names.h"

#include <algorithm>
#include <map>
#include <memory>

#include "archive/entry_times.h"
#include "cleanup/clean_archive.h"
#include "platform/cp437.h"
#include "runner/runner.h"
#include "text/entry_path.h"

namespace korvan {
namespace {

constexpr std::size_t kNameColumns = 12;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// The longest command line that the interpreter takes.
constexpr std::size_t kLongestCommand = 255;

std::size_t CodePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (char ch : utf8) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Sends everything reported so far on before an action.
void FlushReport(Platform& platform) { CheckIo(platform, platform.console.Flush()); }

// The user stopped the run: the open line says so, and the run ends.
constexpr std::string_view kInterruptedLine = " -- interrupted";

[[noreturn]] void EndLongNameRunInterrupted(Report& report) {
  report.Write(kInterruptedLine);
  EndInterrupted(report);
}

// A question of long-name mode: a key other than Y or N asks again, and
// after a no the line says what was decided.
bool AskLongNames(Platform& platform, Report& report, std::string_view question, std::string_view declined) {
  return Ask(platform, report, {question, OtherKeys::kAskAgain, declined, kInterruptedLine});
}

// The directory prefixes of a path: "a/b/c" gives "a" and "a/b".
template <typename F>
void ForEachPrefix(std::string_view path, F f) {
  for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
    f(path.substr(0, at));
}

std::string_view WithoutClosingSlash(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

// The directories that an archive names, by the raw bytes of their path,
// each with the spellings it may have on disk.
using DirectorySpellings = std::map<std::string, std::vector<std::string>>;

void AddDirectories(DirectorySpellings& dirs, std::string_view rawName, std::uint16_t flags) {
  const bool directoryEntry = !rawName.empty() && rawName.back() == '/';
  const std::string_view raw = WithoutClosingSlash(rawName);
  const std::vector<std::string> spellings = EntryNameSpellings(rawName, flags);
  if (spellings.empty()) return;
  auto add = [&](std::string_view rawPrefix) {
    std::vector<std::string>& forms = dirs[std::string(rawPrefix)];
    if (!forms.empty()) return;
    for (const std::string& s : spellings) {
      // A spelling's prefix of as many components as the raw prefix.
      std::size_t components = static_cast<std::size_t>(std::count(rawPrefix.begin(), rawPrefix.end(), '/'));
      std::size_t at = 0;
      for (std::size_t c = 0; c <= components && at != std::string::npos; ++c) {
        at = s.find('/', c == 0 ? 0 : at + 1);
      }
      std::string prefix = at == std::string::npos ? s : s.substr(0, at);
      if (std::find(forms.begin(), forms.end(), prefix) == forms.end()) forms.push_back(prefix);
    }
  };
  ForEachPrefix(raw, add);
  if (directoryEntry) add(raw);
}

void RemoveDirectories(Platform& platform, Report& report, BaseDirectory& base, const std::string& directory,
                       const DirectorySpellings& dirs, const RunSettings& settings) {
  std::vector<const DirectorySpellings::value_type*> order;
  order.reserve(dirs.size());
  for (const auto& d : dirs) order.push_back(&d);
  auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
  std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return depth(a->first) > depth(b->first); });

  for (const auto* d : order) {
    WriteLongNameColumn(report, d->first);
    const std::string* found = nullptr;
    std::size_t existing = 0;
    for (const std::string& form : d->second) {
      NodeInfo info;
      if (base.Lookup(form, info) == TreeStatus::kOk && info.kind == NodeKind::kDirectory) {
        ++existing;
        found = &form;
      }
    }
    if (existing != 1) {
      report.Write(" -- Directory not found");
      report.LineEnd();
      continue;
    }
    if (settings.test) {
      report.Write(" -- Directory found, but NOT removed");
      report.LineEnd();
      continue;
    }
    if (settings.verify) {
      // No question for a directory that still holds something.
      std::vector<std::string> held;
      if (platform.tree != nullptr && platform.tree->ListDirectory(directory + *found, held) == TreeStatus::kOk &&
          !held.empty()) {
        report.Write(" -- Directory not empty");
        report.LineEnd();
        continue;
      }
      if (!AskLongNames(platform, report, " -- Remove directory?  (Y or N) ", " -- Directory NOT removed")) continue;
    }
    FlushReport(platform);
    switch (base.RemoveDirectory(*found)) {
      case TreeStatus::kOk:
        report.Write(" -- Directory removed");
        break;
      case TreeStatus::kNotEmpty:
        report.Write(" -- Directory not empty");
        break;
      case TreeStatus::kNotFound:
        report.Write(" -- Directory not found");
        break;
      default:
        report.Write(" -- Directory NOT removed");
        break;
    }
    report.LineEnd();
  }
}

struct MatchContext {
  Platform& platform;
  Report& report;
  HostTree& tree;
  BaseDirectory& base;
  const ZipLayout& layout;
  const LongNameArchive& archive;
  const RunSettings& settings;
  EntryTimeReader& times;
  LongNameMarks& marks;
  // The files that stand for a marked entry: one file, one entry. Under -t,
  // those that the real run would delete or mark.
  FilesStoodFor markedFiles;
  // False once a file to be deleted stayed, or a file could not be compared.
  bool allDone = true;
};

Difference Compare(MatchContext& c, const LayoutEntry& e, const std::string& spelling, const FileIdentity& file) {
  if (file.size != e.uncompressedSize) return Difference::kSize;
  if (c.settings.crc) {
    std::uint32_t crc = 0;
    const TreeStatus s = FileCrc32(c.base, spelling, file, crc);
    if (s == TreeStatus::kFailed) return Difference::kUnreadable;
    if (s != TreeStatus::kOk) return Difference::kChanged;
    return crc == e.crc ? Difference::kNone : Difference::kCrc;
  }
  const EntryTimes recorded = c.times.Read(e);
  return TimeAgrees(c.tree, e, recorded.seconds, recorded.count, file) ? Difference::kNone : Difference::kTime;
}

// Erases the file while it is the one compared. A file that changed, or
// that the host refuses to erase (no permission, an immutable file, a
// directory that takes no change), stays with a line that says so, and the
// run goes on.
void Erase(MatchContext& c, const std::string& spelling, const FileIdentity& file) {
  FlushReport(c.platform);
  switch (c.base.EraseIfUnchanged(spelling, file)) {
    case TreeStatus::kOk:
      c.report.Write(kDeletedLine);
      break;
    case TreeStatus::kChanged:
    case TreeStatus::kNotFound:
      c.report.Write(kChangedLine);
      c.allDone = false;
      break;
    default:
      c.report.Write(" -- File cannot be deleted -- file NOT deleted");
      c.allDone = false;
      break;
  }
  c.report.LineEnd();
}

// The file has no owner write bit, by what the host tells of its path; a
// file the path no longer leads to is left to the erase, which checks it.
bool IsReadOnly(MatchContext& c, const std::string& spelling, const FileIdentity& file) {
  ArchiveFileHost* files = c.platform.hostFiles;
  if (files == nullptr) return false;
  HostFileInfo info;
  std::string error;
  if (!files->Status(c.archive.directory + spelling, info, error)) return false;
  return info.identity.SameFile(file) && !info.writable;
}

void Mark(MatchContext& c, std::size_t index, const FileIdentity& file, std::string_view message) {
  FlushReport(c.platform);
  c.marks.marked[index] = true;
  ++c.marks.count;
  c.markedFiles.Add(file);
  c.report.Write(message);
  c.report.LineEnd();
}

void MatchOne(MatchContext& c, std::size_t index) {
  const LayoutEntry& e = c.layout.entries[index];
  const std::string_view raw = c.layout.Name(e);
  Report& report = c.report;
  const RunSettings& o = c.settings;
  WriteLongNameColumn(report, raw);

  const std::string* spelling = nullptr;
  NodeInfo info;
  std::size_t existing = 0;
  const std::vector<std::string> spellings = EntryNameSpellings(raw, e.flags);
  for (const std::string& s : spellings) {
    NodeInfo here;
    if (c.base.Lookup(s, here) == TreeStatus::kOk && here.kind == NodeKind::kRegular) {
      ++existing;
      spelling = &s;
      info = here;
    }
  }
  if (existing != 1) {
    report.Write(kNotFoundLine);
    report.LineEnd();
    return;
  }
  const FileIdentity& file = info.identity;
  // The test run lists what the real one would do: there an earlier entry
  // has already deleted this file.
  if (o.test && !o.deleteFromArchive && c.markedFiles.Contains(file)) {
    report.Write(kNotFoundLine);
    report.LineEnd();
    return;
  }
  const Difference difference = Compare(c, e, *spelling, file);
  WriteDifference(report, difference);
  const bool allEqual = difference == Difference::kNone;

  // The archive itself is no copy of an entry; under /D neither is the
  // response file, nor a file that already stands for another entry, nor
  // one whose name the list cannot hold.
  bool mayRemove = !file.SameFile(c.archive.identity);
  if (o.deleteFromArchive) {
    if (EqualsIgnoringAsciiCase(*spelling, kResponseFileName)) mayRemove = false;
    if (c.markedFiles.Contains(file)) mayRemove = false;
    if (raw.find_first_of("\r\n") != std::string_view::npos) mayRemove = false;
  }
  // The test run lists what the real one would do.
  const EntryDecision decision = DecideEntry(o, allEqual, mayRemove, true);
  const bool acts = decision == EntryDecision::kAsk || decision == EntryDecision::kRemove;
  if (c.archive.stillToRead != nullptr && c.archive.stillToRead->Contains(file)) {
    report.Write(" -- ZIP file still to be read -- file NOT deleted");
    report.LineEnd();
  } else if (decision == EntryDecision::kListOnly) {
    const bool wouldAct = o.verify || o.force || allEqual;
    if (wouldAct && !o.deleteFromArchive && IsReadOnly(c, *spelling, file)) {
      report.Write(" -- File is read-only -- file NOT deleted");
    } else {
      // What the real run would delete or mark stands for this entry.
      if (wouldAct) c.markedFiles.Add(file);
      report.Write(TestLine(o.deleteFromArchive));
    }
    report.LineEnd();
  } else if (difference == Difference::kChanged || difference == Difference::kUnreadable) {
    // Not compared in full: the run does not count as done.
    c.allDone = false;
    report.Write(kKeptLine);
    report.LineEnd();
  } else if (decision == EntryDecision::kKeep) {
    report.Write(kKeptLine);
    report.LineEnd();
  } else if (acts && !o.deleteFromArchive && IsReadOnly(c, *spelling, file)) {
    // As DOS keeps a read-only file, and as rm asks before it removes one.
    c.allDone = false;
    report.Write(" -- File is read-only -- file NOT deleted");
    report.LineEnd();
  } else if (decision == EntryDecision::kAsk) {
    if (!AskLongNames(c.platform, report, " -- Delete file?  (Y or N) ", kKeptLine)) return;
    if (o.deleteFromArchive) {
      Mark(c, index, file, kMarkedOnAskLine);
    } else {
      Erase(c, *spelling, file);
    }
  } else if (o.deleteFromArchive) {
    Mark(c, index, file, kMarkedLine);
  } else {
    Erase(c, *spelling, file);
  }
}

// "Comparing NAME to files in DIRECTORY" and an empty line.
void WriteHeading(Report& report, const LongNameArchive& archive) {
  WriteComparingHeading(report, ShownEntryName(archive.name), ShownEntryName(archive.directory), NameEncoding::kUtf8);
}

// The archive by host path as a byte source.
class HostFileSource final : public ByteSource {
 public:
  HostFileSource(ArchiveFileHost& host, HostFile file, std::uint64_t size) : host_(host), file_(file), size_(size) {}
  bool Size(std::uint64_t& size) override {
    size = size_;
    return true;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    if (offset >= size_) return true;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::string error;
    return host_.ReadAt(file_, offset, buffer, count, got, error);
  }

 private:
  ArchiveFileHost& host_;
  HostFile file_;
  std::uint64_t size_;
};

// The one line for an archive whose layout does not account for every byte
// of the file: why, and that nothing is touched.
void ReportNotReadInFull(Report& report, const LongNameArchive& archive, const ZipLayout& layout,
                         const RunSettings& settings) {
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ZIP file not read in full (");
  report.Write(layout.fault != nullptr ? layout.fault : "its layout is incomplete");
  report.Write(settings.deleteFromArchive ? ") -- ZIP file not changed" : ") -- nothing deleted");
  report.LineEnd();
}

}  // namespace

void ArchivesStillToRead::Remove(const FileIdentity& id) {
  auto at = count_.find({id.device, id.inode});
  if (at != count_.end() && --at->second == 0) count_.erase(at);
}

LongNameArchive LongNameArchiveOf(std::string_view path, std::string_view separators) {
  LongNameArchive a;
  a.path = std::string(path);
  const std::size_t slash = path.find_last_of(separators);
  if (slash != std::string_view::npos) {
    a.directory = std::string(path.substr(0, slash + 1));
    a.name = std::string(path.substr(slash + 1));
  } else {
    a.name = std::string(path);
  }
  return a;
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
    if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::vector<std::string> EntryNameSpellings(std::string_view rawName, std::uint16_t flags) {
  std::vector<std::string> spellings;
  const std::string_view raw = WithoutClosingSlash(rawName);
  const bool utf8 = IsValidUtf8(raw);
  if ((flags & kFlagUtf8) && !utf8) return spellings;
  if (IsSearchableEntryPath(raw)) spellings.emplace_back(raw);
  if (!(flags & kFlagUtf8) && !utf8) {
    std::string converted = Cp437ToUtf8(raw);
    if (IsSearchableEntryPath(converted)) spellings.push_back(std::move(converted));
  }
  return spellings;
}

namespace {

// The C1 controls U+0080 to U+009F of UTF-8 text (a terminal takes some of
// them as CSI, OSC, DCS and ST) as visible escapes "\u0080" to "\u009F".
std::string EscapeC1Controls(std::string utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = utf8.find('\xC2');
  if (at == std::string::npos) return utf8;
  std::string out;
  out.reserve(utf8.size() + 8);
  std::size_t from = 0;
  for (; at != std::string::npos; at = utf8.find('\xC2', at + 1)) {
    if (at + 1 >= utf8.size()) break;
    const auto next = static_cast<unsigned char>(utf8[at + 1]);
    if (next < 0x80 || next > 0x9F) continue;
    out.append(utf8, from, at - from);
    out += "\\u00";
    out += kHex[next >> 4];
    out += kHex[next & 15];
    from = at + 2;
  }
  out.append(utf8, from, std::string::npos);
  return out;
}

}  // namespace

// A name as the report shows it: UTF-8 as it is, other bytes as code page
// 437, each control byte as its glyph, each C1 control as an escape.
std::string ShownEntryName(std::string_view rawName) {
  std::string shown;
  AppendNameAsUtf8(shown, rawName, IsValidUtf8(rawName));
  return EscapeC1Controls(std::move(shown));
}

void WriteLongNameColumn(Report& report, std::string_view rawName) {
  const std::string shown = ShownEntryName(rawName);
  report.WriteName(shown, NameEncoding::kUtf8);
  for (std::size_t n = CodePoints(shown); n < kNameColumns; ++n) report.WriteChar(' ');
}

bool TimeAgrees(HostTree& tree, const LayoutEntry& entry, const std::int64_t* recorded, std::size_t recordedCount,
                const FileIdentity& file) {
  for (std::size_t i = 0; i < recordedCount; ++i) {
    if (recorded[i] == file.modifiedSeconds) return true;
  }
  std::int64_t dos = 0;
  if (!tree.HostTimeOfDosTime(entry.date, entry.time, dos)) return false;
  // The file's time rounded down and up to the two-second grid.
  const std::int64_t s = file.modifiedSeconds;
  const std::int64_t down = s - (((s % 2) + 2) % 2);
  const std::int64_t up = (down == s && file.modifiedNanoseconds == 0) ? down : down + 2;
  return dos == down || dos == up;
}

bool MatchLongNames(Platform& platform, Report& report, HostTree& tree, BaseDirectory& base, const ZipLayout& layout,
                    ByteSource& source, const LongNameArchive& archive, const RunSettings& settings,
                    LongNameMarks& marks) {
  marks.marked.assign(layout.entries.size(), false);
  marks.count = 0;
  WriteHeading(report, archive);
  if (layout.entries.empty()) {
    report.Write("ZIP file has no entries");
    report.LineEnd();
  }
  EntryTimeReader times(source);
  MatchContext c{platform, report, tree, base, layout, archive, settings, times, marks, FilesStoodFor(), true};
  DirectorySpellings dirs;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const LayoutEntry& e = layout.entries[i];
    const std::string_view raw = layout.Name(e);
    if (!settings.deleteFromArchive) AddDirectories(dirs, raw, e.flags);
    // A directory entry has its line among the directories alone.
    if (!raw.empty() && raw.back() == '/') continue;
    MatchOne(c, i);
  }
  if (!settings.deleteFromArchive) RemoveDirectories(platform, report, base, archive.directory, dirs, settings);

  if (settings.test && !settings.deleteFromArchive) {
    report.LineEnd();
    report.Write("Test specified -- directory files not deleted");
    report.LineEnd();
  }
  return c.allDone;
}

std::string EscapePathWord(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 32 || b >= 127 || ch == '%' || ch == '<' || ch == '>' || ch == '|' || ch == '"') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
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

// The response file: made new beside the archive, one line for each marked
// entry in central order. Gives its identity as written; false, with the
// words of the report, when it could not be made or written.
bool WriteLongNameList(ArchiveFileHost& files, BaseDirectory& base, const ZipLayout& layout, const LongNameMarks& marks,
                       const std::string& responsePath, FileIdentity& written, std::string_view& why) {
  std::string error;
  HostFile rsp = kNoHostFile;
  if (!files.CreateExclusive(responsePath, rsp, error)) {
    // Someone's file of that name came after the look at the directory, or
    // the directory takes no new file.
    NodeInfo there;
    why = base.Lookup(kResponseFileName, there) == TreeStatus::kNotFound
              ? " -- ZipFile.Rsp cannot be created, ZIP file not changed"
              : kListExistsLine;
    return false;
  }
  std::string list;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    if (!marks.marked[i]) continue;
    list += layout.Name(layout.entries[i]);
    list += "\r\n";
  }
  const bool wrote = files.Write(rsp, list.data(), list.size(), error);
  const bool closed = files.Close(rsp, error);
  NodeInfo info;
  const bool identified = base.Lookup(kResponseFileName, info) == TreeStatus::kOk && info.kind == NodeKind::kRegular;
  if (identified) written = info.identity;
  if (!wrote || !closed) {
    if (identified) base.EraseIfUnchanged(kResponseFileName, written);
    why = " -- ZipFile.Rsp cannot be written, ZIP file not changed";
    return false;
  }
  if (!identified) {
    // A list that cannot be told from another file is never erased.
    why = " -- ZipFile.Rsp cannot be checked, ZIP file not changed";
    return false;
  }
  return true;
}

// What the interpreter is handed: the runner puts "/C " before the command,
// and the whole must fit in what the host passes on.
bool ArchiverCommandFits(Process& process, std::string_view command) {
  constexpr std::string_view kInterpreterSwitch = "/C ";
  return kInterpreterSwitch.size() + command.size() <= std::min(process.ParameterLimit(), kLongestCommand);
}

enum class ArchiverRun { kNotRun, kFailed, kSucceeded };

// Runs the archiver over the list when the archive is still the file read
// and no planted program would take its place; the reason it did not run is
// written. archiveUnchanged: the archive was the file read just before.
ArchiverRun RunWholeNameArchiver(Platform& platform, Report& report, ArchiveFileHost& files,
                                 const LongNameArchive& archive, const std::string& responsePath,
                                 bool& archiveUnchanged, bool& interrupted) {
  std::string error;
  HostFileInfo now;
  archiveUnchanged = files.Status(archive.path, now, error) && now.identity == archive.identity;
  if (!archiveUnchanged) {
    report.Write(kArchiveChangedLine);
    return ArchiverRun::kNotRun;
  }
  if (std::string planted = platform.process.ProgramInCurrentDirectory(kArchiverName); !planted.empty()) {
    WritePlantedArchiver(report, planted);
    return ArchiverRun::kNotRun;
  }
  const std::string command = WholeNameArchiverCommand(archive.path, responsePath);
  if (!ArchiverCommandFits(platform.process, command)) {
    report.Write(" -- Command line too long, not run");
    return ArchiverRun::kNotRun;
  }
  ArchiveIdentityForChild identity(platform.process, archive.identity);
  FlushReport(platform);
  const bool ran = RunCommand(platform, command, true, nullptr) == 0;
  interrupted = platform.process.LastRunInterrupted();
  return ran && platform.process.ExitStatus() == 0 ? ArchiverRun::kSucceeded : ArchiverRun::kFailed;
}

// The archive's name in its directory is a symbolic link to the file read:
// the directory holds no archive of that name to delete.
bool ReachedThroughLink(HostTree* tree, BaseDirectory& base, const LongNameArchive& archive) {
  NodeInfo atName, followed;
  return tree != nullptr && base.Lookup(archive.name, atName) == TreeStatus::kNotFound &&
         tree->Stat(archive.path, followed) == TreeStatus::kOk && followed.identity.SameFile(archive.identity);
}

// Deletes the archive whose every entry is marked, while it is the file read.
bool DeleteWholeArchive(Platform& platform, Report& report, BaseDirectory& base, const LongNameArchive& archive) {
  report.LineEnd();
  FlushReport(platform);
  // Its files were compared beside the link; the file it leads to lies
  // elsewhere and is not deleted through it.
  if (ReachedThroughLink(platform.tree, base, archive)) {
    report.Write("All files in ZIP file match -- ZIP file is a symbolic link, NOT deleted");
    report.LineEnd();
    return false;
  }
  switch (base.EraseIfUnchanged(archive.name, archive.identity)) {
    case TreeStatus::kOk:
      report.Write(kAllMatchDeletedLine);
      report.LineEnd();
      return true;
    case TreeStatus::kChanged:
    case TreeStatus::kNotFound:
      report.Write(kAllMatchChangedLine);
      report.LineEnd();
      return false;
    default:
      report.Write("All files in ZIP file match -- ZIP file cannot be deleted, NOT deleted");
      report.LineEnd();
      return false;
  }
}

// Every entry is marked but for directory entries that hold nothing: those
// alone would keep a husk of the archive, whose directories are on disk.
bool EveryFileEntryMarked(const ZipLayout& layout, const LongNameMarks& marks) {
  if (marks.count == 0) return false;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const LayoutEntry& e = layout.entries[i];
    if (marks.marked[i]) continue;
    const std::string_view name = layout.Name(e);
    const bool emptyDirectory = !name.empty() && name.back() == '/' && e.uncompressedSize == 0;
    if (!emptyDirectory) return false;
  }
  return true;
}

}  // namespace

bool CleanLongNameArchive(Platform& platform, Report& report, ArchiveFileHost& files, BaseDirectory& base,
                          const ZipLayout& layout, const LongNameMarks& marks, const LongNameArchive& archive,
                          bool test) {
  if (marks.count == 0) {
    WriteNothingMarked(report, test);
    return true;
  }
  // Only a layout that accounts for every byte of the file, with every file
  // entry marked, each by a file of its own, shows that all of it is
  // present; an archive with bytes in front of it (a stub, whatever its
  // offsets) is never removed.
  if (EveryFileEntryMarked(layout, marks) && layout.Rewritable()) {
    return DeleteWholeArchive(platform, report, base, archive);
  }

  report.LineEnd();
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ZIPing ");
  HostTree* tree = platform.tree;
  std::vector<std::string> names;
  if (tree == nullptr || tree->ListDirectory(archive.directory, names) != TreeStatus::kOk) {
    RuntimeError(platform, dos_error::kAccessDenied);
  }
  for (const std::string& n : names) {
    if (EqualsIgnoringAsciiCase(n, kResponseFileName)) {
      report.Write(kListExistsLine);
      report.LineEnd();
      return false;
    }
  }
  const std::string responsePath = archive.directory + std::string(kResponseFileName);
  FileIdentity listWritten;
  std::string_view why;
  if (!WriteLongNameList(files, base, layout, marks, responsePath, listWritten, why)) {
    report.Write(why);
    report.LineEnd();
    return false;
  }

  bool archiveUnchanged = false;
  bool interrupted = false;
  const ArchiverRun run =
      RunWholeNameArchiver(platform, report, files, archive, responsePath, archiveUnchanged, interrupted);
  bool succeeded = run == ArchiverRun::kSucceeded;
  if (succeeded) report.Write(" done.");
  // A stop that came after the archiver finished its change does not undo
  // it: the time and the list are seen to first.
  // The archive keeps the time it had before, whenever it was the file read
  // when the archiver was to run; another file now at its path keeps its
  // own. A failure here goes unnoticed, as it does for a DOS archive.
  if (archiveUnchanged) {
    std::string error;
    files.SetModifiedTime(archive.path, archive.identity.modifiedSeconds, archive.identity.modifiedNanoseconds, error);
  }
  // The list is erased only while it is the one written here.
  if (base.EraseIfUnchanged(kResponseFileName, listWritten) != TreeStatus::kOk) succeeded = false;
  // The user stopped the archiver, and with it the whole run.
  if (interrupted) EndLongNameRunInterrupted(report);
  report.LineEnd();
  return succeeded;
}

bool RunLongNameMode(Platform& platform, Report& report, const RunSettings& settings) {
  if (platform.tree == nullptr || platform.hostFiles == nullptr) {
    FatalError(report, "Long names are not supported on this host");
  }
  HostTree& tree = *platform.tree;
  ArchiveFileHost& files = *platform.hostFiles;
  // Each template must name a file: one that names none is most likely a
  // mistyped option (a "/D" from DOS mode, say), and the run it would leave
  // is not the one asked for. Nothing is read or touched then.
  for (const std::string& t : settings.templates) {
    if (ExpandTemplate(tree, t).empty()) {
      if (settings.templates.size() == 1) FatalError(report, "No file found matching file specification");
      FatalError(report, Utf8ToCp437("No file found matching " + ShownEntryName(t)));
    }
  }
  const std::vector<std::string> archives = ExpandTemplates(tree, settings.templates);
  if (archives.empty()) FatalError(report, "No file found matching file specification");

  // Each archive of the run, as its path leads to it now: an archive is no
  // file of an earlier one.
  std::vector<FileIdentity> identities(archives.size());
  ArchivesStillToRead stillToRead;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    NodeInfo info;
    if (tree.Stat(archives[i], info) != TreeStatus::kOk) continue;
    identities[i] = info.identity;
    stillToRead.Add(info.identity);
  }

  platform.console.ClearScreen();
  bool allInFull = true;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string& path = archives[i];
    stillToRead.Remove(identities[i]);
    report.LineEnd();
    LongNameArchive archive = LongNameArchiveOf(path, tree.Separators());
    archive.stillToRead = &stillToRead;
    HostFile file = kNoHostFile;
    HostFileInfo info;
    std::string error;
    if (!files.OpenForReading(path, file, info, error) || !info.regular) {
      if (file != kNoHostFile) files.Close(file, error);
      std::string message = "Error -- cannot open input file " + ShownEntryName(path);
      FatalError(report, Utf8ToCp437(message));
    }
    archive.identity = info.identity;
    HostFileSource source(files, file, info.identity.size);
    LayoutOptions options;
    options.allowPrefix = true;
    const ZipLayout layout = ReadZipLayout(source, options);
    if (layout.readFailed) RuntimeError(platform, dos_error::kReadFault);
    if (!layout.complete) {
      // Entries of an archive not read in full may be the only intact copy
      // of a damaged one: nothing is compared, deleted or changed for it.
      ReportNotReadInFull(report, archive, layout, settings);
      allInFull = false;
      files.Close(file, error);
      report.LineEnd();
      continue;
    }
    std::unique_ptr<BaseDirectory> base;
    if (tree.OpenBase(archive.directory, base) != TreeStatus::kOk) RuntimeError(platform, dos_error::kAccessDenied);
    LongNameMarks marks;
    if (!MatchLongNames(platform, report, tree, *base, layout, source, archive, settings, marks)) allInFull = false;
    // Closed before the archiver runs: a host may not put the new archive in
    // the place of a file that is open.
    files.Close(file, error);
    if (settings.deleteFromArchive) {
      if (!CleanLongNameArchive(platform, report, files, *base, layout, marks, archive, settings.test)) {
        allInFull = false;
      }
    }
    report.LineEnd();
  }
  return allInFull;
}

}  // namespace korvan
