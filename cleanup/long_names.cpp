#include "cleanup/long_names.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include "archive/entry_times.h"
#include "cleanup/clean_archive.h"
#include "platform/cp437.h"
#include "runner/runner.h"
#include "text/entry_path.h"
#include "text/unicode_names.h"

namespace korvan {
namespace {

constexpr std::size_t kNameColumns = 12;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// The longest command line that the interpreter takes.
constexpr std::size_t kLongestCommand = 255;
constexpr DosError kAccessDenied = 5;
constexpr DosError kReadFault = 30;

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

// The same file as one found before: a 64-bit digest of its device and
// inode. Two files that share a digest count as one, which can only keep an
// entry that could have gone.
std::uint64_t FileDigest(const FileIdentity& id) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint64_t v : {id.device, id.inode}) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
  return h;
}

// Sends everything reported so far on before an action.
void FlushReport(Platform& platform) { CheckIo(platform, platform.console.Flush()); }

bool Ask(Platform& platform, Report& report, std::string_view question) {
  report.Write(question);
  FlushReport(platform);
  const char answer = platform.console.ReadKey();
  if (platform.console.KeyWaitInterrupted()) EndInterrupted(report);
  if (answer == 'y' || answer == 'Y') return true;
  report.LineEnd();
  return false;
}

enum class Difference { kNone, kSize, kTime, kCrc, kChanged };

void WriteDifference(Report& report, Difference d) {
  switch (d) {
    case Difference::kSize:
      report.Write(" -- File size differs");
      break;
    case Difference::kTime:
      report.Write(" -- File time differs");
      break;
    case Difference::kCrc:
      report.Write(" -- File CRC differs");
      break;
    case Difference::kChanged:
      report.Write(" -- File changed");
      break;
    case Difference::kNone:
      break;
  }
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

// Made on DOS or Windows (FAT, HPFS, NTFS, VFAT), where a name holds no
// backslash but as a separator: a name that ends in one is a directory's.
bool MadeOnDos(std::uint8_t madeBy) { return madeBy == 0 || madeBy == 6 || madeBy == 11 || madeBy == 14; }

bool IsDirectoryEntry(std::string_view raw, std::uint8_t madeBy) {
  return !raw.empty() && (raw.back() == '/' || (raw.back() == '\\' && MadeOnDos(madeBy)));
}

// The name with its backslashes as "/": the path whose directories
// extractors create (no spelling keeps a backslash).
std::string PathOfName(std::string_view raw) {
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The directories that an archive names, by the raw bytes of their path,
// each with the spellings it may have on disk.
using DirectorySpellings = std::map<std::string, std::vector<std::string>>;

void AddDirectories(DirectorySpellings& dirs, std::string_view rawName, std::uint16_t flags, std::uint8_t madeBy) {
  const bool directoryEntry = IsDirectoryEntry(rawName, madeBy);
  const std::string path = PathOfName(rawName);
  const std::string_view raw = WithoutClosingSlash(path);
  const std::vector<std::string> spellings = EntryNameSpellings(rawName, flags, madeBy);
  if (spellings.empty()) return;
  auto add = [&](std::string_view rawPrefix) {
    std::vector<std::string>& forms = dirs[std::string(rawPrefix)];
    if (!forms.empty()) return;
    const auto components = std::count(rawPrefix.begin(), rawPrefix.end(), '/');
    for (const std::string& s : spellings) {
      // A spelling's prefix of as many components as the raw prefix; none
      // from a spelling of fewer components.
      if (std::count(s.begin(), s.end(), '/') < components) continue;
      std::size_t at = 0;
      for (std::int64_t c = 0; c <= components && at != std::string::npos; ++c) {
        at = s.find('/', c == 0 ? 0 : at + 1);
      }
      std::string prefix = at == std::string::npos ? s : s.substr(0, at);
      if (std::find(forms.begin(), forms.end(), prefix) == forms.end()) forms.push_back(prefix);
    }
  };
  ForEachPrefix(raw, add);
  if (directoryEntry) add(raw);
}

void RemoveDirectories(Platform& platform, Report& report, BaseDirectory& base, const DirectorySpellings& dirs,
                       const RunSettings& settings) {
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
    if (settings.verify && !Ask(platform, report, " -- Remove directory?  (Y or N) ")) continue;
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
  std::unordered_set<std::uint64_t> markedFiles;
};

Difference Compare(MatchContext& c, const LayoutEntry& e, const std::string& spelling, const FileIdentity& file) {
  if (file.size != e.uncompressedSize) return Difference::kSize;
  if (c.settings.crc) {
    std::uint32_t crc = 0;
    const TreeStatus s = FileCrc32(c.base, spelling, file, crc);
    if (s != TreeStatus::kOk) return Difference::kChanged;
    return crc == e.crc ? Difference::kNone : Difference::kCrc;
  }
  const EntryTimes recorded = c.times.Read(e);
  if (TimeAgrees(c.tree, e, recorded.seconds, recorded.count, file)) return Difference::kNone;
  if (TimeTally* tally = c.settings.timeTally) {
    ++tally->files;
    FileIdentity earlier = file, later = file;
    earlier.modifiedSeconds -= 3600;
    later.modifiedSeconds += 3600;
    if (TimeAgrees(c.tree, e, recorded.seconds, recorded.count, earlier) ||
        TimeAgrees(c.tree, e, recorded.seconds, recorded.count, later)) {
      ++tally->oneHourOff;
    }
  }
  return Difference::kTime;
}

void Erase(MatchContext& c, const std::string& spelling, const FileIdentity& file) {
  FlushReport(c.platform);
  switch (c.base.EraseIfUnchanged(spelling, file)) {
    case TreeStatus::kOk:
      c.report.Write(" -- File deleted");
      break;
    case TreeStatus::kChanged:
    case TreeStatus::kNotFound:
      c.report.Write(" -- File changed -- file NOT deleted");
      break;
    default:
      RuntimeError(c.platform, kAccessDenied);
  }
  c.report.LineEnd();
}

void Mark(MatchContext& c, std::size_t index, const FileIdentity& file, std::string_view message) {
  FlushReport(c.platform);
  c.marks.marked[index] = true;
  ++c.marks.count;
  c.markedFiles.insert(FileDigest(file));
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
  const std::vector<std::string> spellings = EntryNameSpellings(raw, e.flags, e.madeBy);
  for (const std::string& s : spellings) {
    NodeInfo here;
    if (c.base.Lookup(s, here) == TreeStatus::kOk && here.kind == NodeKind::kRegular) {
      ++existing;
      spelling = &s;
      info = here;
    }
  }
  if (existing != 1) {
    report.Write(" -- Matching file not found");
    report.LineEnd();
    return;
  }
  const FileIdentity& file = info.identity;
  const Difference difference = Compare(c, e, *spelling, file);
  WriteDifference(report, difference);
  const bool allEqual = difference == Difference::kNone;

  // The archive itself is no copy of an entry; under /D neither is the
  // response file, nor a file that already stands for another entry, nor
  // one whose name the list cannot hold.
  bool mayRemove = !file.SameFile(c.archive.identity);
  if (o.deleteFromArchive) {
    if (EqualsIgnoringAsciiCase(*spelling, kResponseFileName)) mayRemove = false;
    if (c.markedFiles.count(FileDigest(file)) != 0) mayRemove = false;
    if (raw.find_first_of("\r\n") != std::string_view::npos) mayRemove = false;
  }
  if (o.test) {
    report.Write(o.deleteFromArchive ? " -- File found, but NOT deleted from ZIP file"
                                     : " -- File found, but NOT deleted from directory");
    report.LineEnd();
  } else if (!mayRemove || difference == Difference::kChanged) {
    report.Write(" -- file NOT deleted");
    report.LineEnd();
  } else if (o.verify) {
    if (!Ask(c.platform, report, " -- Delete file?  (Y or N) ")) return;
    if (o.deleteFromArchive) {
      Mark(c, index, file, " -- marked");
    } else {
      Erase(c, *spelling, file);
    }
  } else if (o.force || allEqual) {
    if (o.deleteFromArchive) {
      Mark(c, index, file, " -- File marked for deletion");
    } else {
      Erase(c, *spelling, file);
    }
  } else {
    report.Write(" -- file NOT deleted");
    report.LineEnd();
  }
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

}  // namespace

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

// A name as the report shows it: UTF-8 as it is, other bytes as code page
// 437, each control byte as its glyph.
std::string ShownEntryName(std::string_view rawName) {
  std::string shown;
  AppendNameAsUtf8(shown, rawName, IsValidUtf8(rawName));
  return shown;
}

void WriteLongNameColumn(Report& report, std::string_view rawName) {
  const std::string shown = ShownEntryName(rawName);
  report.WriteName(shown, NameEncoding::kUtf8);
  // Filled by the columns the name takes on a terminal, not by its bytes.
  for (std::size_t n = TerminalColumns(shown); n < kNameColumns; ++n) report.WriteChar(' ');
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

void MatchLongNames(Platform& platform, Report& report, HostTree& tree, BaseDirectory& base, const ZipLayout& layout,
                    ByteSource& source, const LongNameArchive& archive, const RunSettings& settings,
                    LongNameMarks& marks) {
  marks.marked.assign(layout.entries.size(), false);
  marks.count = 0;
  if (!layout.entries.empty()) {
    report.Write("Comparing ");
    report.WriteName(ShownEntryName(archive.name), NameEncoding::kUtf8);
    if (archive.directory.empty()) {
      report.Write(" to files in current directory");
    } else {
      report.Write(" to files in ");
      report.WriteName(ShownEntryName(archive.directory), NameEncoding::kUtf8);
    }
    report.LineEnd();
    report.LineEnd();
  }
  EntryTimeReader times(source);
  MatchContext c{platform, report, tree, base, layout, archive, settings, times, marks, {}};
  DirectorySpellings dirs;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const LayoutEntry& e = layout.entries[i];
    const std::string_view raw = layout.Name(e);
    if (!settings.deleteFromArchive) AddDirectories(dirs, raw, e.flags, e.madeBy);
    // A directory entry has its line among the directories alone.
    if (IsDirectoryEntry(raw, e.madeBy)) continue;
    MatchOne(c, i);
  }
  if (!settings.deleteFromArchive) RemoveDirectories(platform, report, base, dirs, settings);

  if (settings.test && !settings.deleteFromArchive) {
    report.LineEnd();
    report.Write("Test specified -- directory files not deleted");
    report.LineEnd();
  }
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
  return "Pkzip -d -w " + EscapePathWord(archivePath) + " @" + EscapePathWord(responsePath) + " >NUL";
}

bool CleanLongNameArchive(Platform& platform, Report& report, ArchiveFileHost& files, BaseDirectory& base,
                          const ZipLayout& layout, const LongNameMarks& marks, const LongNameArchive& archive,
                          bool test) {
  if (marks.count == 0) {
    report.LineEnd();
    report.Write(test ? "Test specified -- ZIP file not changed" : "No matching files in ZIP to delete");
    report.LineEnd();
    return true;
  }
  // Only a layout that accounts for every byte of the file, with every entry
  // marked, each by a file of its own, shows that all of it is present; an
  // archive with bytes in front of it (a stub, whatever its offsets) is
  // never removed.
  if (marks.count == layout.entries.size() && layout.Rewritable()) {
    report.LineEnd();
    FlushReport(platform);
    switch (base.EraseIfUnchanged(archive.name, archive.identity)) {
      case TreeStatus::kOk:
        report.Write("All files in ZIP file match -- ZIP file is deleted");
        report.LineEnd();
        return true;
      case TreeStatus::kChanged:
      case TreeStatus::kNotFound:
        report.Write("All files in ZIP file match -- ZIP file has changed, NOT deleted");
        report.LineEnd();
        return false;
      default:
        RuntimeError(platform, kAccessDenied);
    }
  }

  report.LineEnd();
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ZIPing ");
  HostTree* tree = platform.tree;
  std::vector<std::string> names;
  if (tree == nullptr || tree->ListDirectory(archive.directory, names) != TreeStatus::kOk) {
    RuntimeError(platform, kAccessDenied);
  }
  for (const std::string& n : names) {
    if (EqualsIgnoringAsciiCase(n, kResponseFileName)) {
      report.Write(" -- ZipFile.Rsp exists, ZIP file not changed");
      report.LineEnd();
      return false;
    }
  }
  const std::string responsePath = archive.directory + std::string(kResponseFileName);
  std::string error;
  HostFile rsp = kNoHostFile;
  if (!files.CreateExclusive(responsePath, rsp, error)) {
    report.Write(" -- ZipFile.Rsp exists, ZIP file not changed");
    report.LineEnd();
    return false;
  }
  std::string list;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    if (!marks.marked[i]) continue;
    list += layout.Name(layout.entries[i]);
    list += "\r\n";
  }
  const bool written = files.Write(rsp, list.data(), list.size(), error);
  const bool closed = files.Close(rsp, error);
  if (!written || !closed) {
    files.Remove(responsePath);
    RuntimeError(platform, kAccessDenied);
  }

  bool succeeded = false;
  bool interrupted = false;
  HostFileInfo now;
  const std::string command = WholeNameArchiverCommand(archive.path, responsePath);
  if (!files.Status(archive.path, now, error) || !(now.identity == archive.identity)) {
    report.Write(" -- ZIP file has changed, not cleaned");
  } else if (std::string planted = platform.process.ProgramInCurrentDirectory("Pkzip"); !planted.empty()) {
    report.Write(" -- Not run: ");
    report.WriteName(planted);
    report.Write(" in current directory");
  } else if (command.size() <= kLongestCommand) {
    ArchiveIdentityForChild identity(platform.process, archive.identity);
    FlushReport(platform);
    const bool ran = RunCommand(platform, command, true, nullptr) == 0;
    interrupted = platform.process.LastRunInterrupted();
    succeeded = ran && platform.process.ExitStatus() == 0;
  } else {
    report.Write(" -- Command line too long, not run");
  }
  if (succeeded) {
    // The archive keeps the time it had before; a failure here goes
    // unnoticed, as it does for a DOS archive.
    files.SetModifiedTime(archive.path, archive.identity.modifiedSeconds, archive.identity.modifiedNanoseconds, error);
    report.Write(" done.");
  }
  files.Remove(responsePath);
  report.LineEnd();
  if (interrupted) EndInterrupted(report);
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

  platform.console.ClearScreen();
  bool allInFull = true;
  for (const std::string& path : archives) {
    report.LineEnd();
    LongNameArchive archive = LongNameArchiveOf(path, tree.Separators());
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
    if (layout.readFailed) RuntimeError(platform, kReadFault);
    if (!layout.complete) allInFull = false;
    if (layout.entries.empty() && !layout.complete) {
      report.Write("Failed to find central ZIP directory for ");
      report.WriteName(ShownEntryName(path), NameEncoding::kUtf8);
      report.LineEnd();
    }
    std::unique_ptr<BaseDirectory> base;
    if (tree.OpenBase(archive.directory, base) != TreeStatus::kOk) RuntimeError(platform, kAccessDenied);
    LongNameMarks marks;
    MatchLongNames(platform, report, tree, *base, layout, source, archive, settings, marks);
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
