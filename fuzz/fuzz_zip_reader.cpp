// Fuzzes the way from an archive's bytes to the report: the input is the
// archive, read through the fake host by OpenArchive and ReadZipDirectory;
// the directory beside it is filled from the entries read (some files equal,
// some a little off, some missing), and MatchEntries runs over the table,
// first with /T, then with the options that the input's last byte selects,
// followed under /D by CleanArchive. After each run the deletions are
// checked against the entries: a file is deleted only when it is the file of
// an entry's name and (unless /F or a yes to /V) equal in size, date and
// time; the archive is deleted only for a complete table whose every entry
// is marked. The archive's layout, read from its end, is checked too: when
// complete, its records tile the file from offset 0 to the end record, whose
// comment ends the file but for zero padding; and korvan's table is complete
// only when that layout is, with the same entries.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/memory_bytes.h"
#include "archive/zip_layout.h"
#include "archive/zip_reader.h"
#include "cleanup/clean_archive.h"
#include "cleanup/match_entries.h"
#include "dos/dos_names.h"
#include "driver/run_end.h"
#include "driver/run_state.h"
#include "fuzz_support.h"
#include "platform/fake/fake_platform.h"
#include "text/names.h"

namespace {

using namespace korvan;
using fuzz::Require;

constexpr std::string_view kArchiveName = "FUZZ.ZIP";
constexpr std::string_view kArchivePath = ".\\FUZZ.ZIP";
constexpr std::string_view kResponsePath = ".\\ZipFile.Rsp";
// Files made equal in size to an entry hold at most this many bytes.
constexpr std::uint32_t kLargestFile = 2048;

std::string Upper(std::string_view s) { return DosUpper(s); }

// One host and one run state for the whole fuzzing session, made fresh for
// every input: the entry table alone is far too large to build per input.
struct Session {
  FakeHost host;
  std::unique_ptr<RunState> state = std::make_unique<RunState>(host.platform);

  void Reset() {
    host.console = FakeConsole{};
    host.files = FakeDosFiles{};
    host.process = FakeProcess{};
    host.platform.memory = DosMemory{};
    host.platform.memory.LayOver(host.heap);
    host.heap.Release(0);
    RunState& s = *state;
    s.archiveFile = kNoFile;
    s.archiveTemplate = kArchiveName;
    s.archiveName = kArchiveName;
    s.archiveDirectory = ".\\";
    s.targetDirectory = ".\\";
    s.settings = RunSettings{};
    s.entryTable.markedCount = 0;
    s.entryTable.entryCount = 0;
    s.entryTable.complete = false;
    s.archiveListHead = nullptr;
  }
};

// Runs body as the driver does; true when it ended the run (a fatal or a
// runtime error).
template <typename F>
bool Ends(Platform& platform, F&& body) {
  try {
    RunToEnd(platform, std::forward<F>(body));
  } catch (const FakeExit&) {
    return true;
  }
  return false;
}

// A cheap mix of an entry's fields that picks how its file is made.
std::uint32_t Pick(const ArchiveEntry& e, std::uint32_t i) {
  std::uint32_t h = 2166136261u ^ i;
  for (char c : e.name.View()) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  h = (h ^ e.time) * 16777619u;
  h = (h ^ e.date) * 16777619u;
  h = (h ^ e.uncompressedSize) * 16777619u;
  return h;
}

// Puts a file (or a directory) of each entry's name beside the archive.
void FillDirectory(Session& s) {
  RunState& state = *s.state;
  FakeDosFiles& files = s.host.files;
  for (std::uint32_t i = 0; i < state.entryTable.entryCount; ++i) {
    const ArchiveEntry& e = state.entryTable.slots[i];
    // The fake's search takes "\NAME" (the root) and "NAME" for one
    // directory: a file made for a name that begins with "\" would be found
    // under the plain name too.
    if (e.name.Empty() || e.name[0] == '\\') continue;
    std::string path = ".\\" + e.name.Str();
    if (Upper(path) == Upper(kArchivePath)) continue;
    std::uint32_t h = Pick(e, i);
    std::uint32_t size = e.uncompressedSize <= kLargestFile ? e.uncompressedSize : h % 7;
    DosDateTime when{e.time, e.date};
    std::uint8_t attributes = (h >> 8) % 17 == 0 ? attribute::kReadOnly | attribute::kArchive : attribute::kArchive;
    switch (h % 8) {
      case 0:
        break;  // no file
      case 1:
        files.AddFile(path, std::string(size, 'x'), when, attributes);
        break;
      case 2:
        files.AddFile(path, std::string(size + 1, 'x'), when, attributes);
        break;
      case 3:
        files.AddFile(path, std::string(size, 'x'), DosDateTime{static_cast<std::uint16_t>(e.time + 1), e.date},
                      attributes);
        break;
      case 4: {
        // A host time between two grid points: the entry's time is the one
        // rounded up.
        files.AddFile(path, std::string(size, 'x'), DosDateTime{static_cast<std::uint16_t>(e.time - 1), e.date},
                      attributes);
        if (FakeFile* f = files.Find(path)) f->dateTimeUp = when;
        break;
      }
      case 5:
        files.AddFile(path, std::string(size, 'x'), DosDateTime{e.time, static_cast<std::uint16_t>(e.date + 1)},
                      attributes);
        break;
      case 6:
        files.AddDirectory(path, (h >> 4) % 2 ? attribute::kDirectory : attribute::kDirectory | attribute::kArchive);
        break;
      case 7:
        // 4 GiB more than the entry's size.
        files.AddFile(path, std::string(size, 'x'), when, attributes);
        if (FakeFile* f = files.Find(path)) f->sparseBytes = std::uint64_t{1} << 32;
        break;
    }
  }
}

struct Before {
  FakeFile file;
  bool directory = false;
};

std::map<std::string, Before> Snapshot(FakeDosFiles& files) {
  std::map<std::string, Before> out;
  for (const std::string& name : files.Names(".")) {
    FakeFile* f = files.Find(".\\" + name);
    if (f == nullptr) continue;  // a file of the root, "\\NAME"
    out[Upper(name)] = Before{*f, (f->attribute & attribute::kDirectory) != 0};
  }
  return out;
}

bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    if (static_cast<unsigned char>(ch) < 32 || std::string_view("\\/:*?").find(ch) != std::string_view::npos) {
      return false;
    }
  }
  return name.find_first_not_of('.') != std::string_view::npos;
}

bool Equal(const ArchiveEntry& e, const FakeFile& f) {
  if (e.sizeOver32Bits || e.uncompressedSize != f.Size()) return false;
  DosDateTime down = f.dateTime;
  DosDateTime up = f.dateTimeUp.value_or(f.dateTime);
  return (e.date == down.date && e.time == down.time) || (e.date == up.date && e.time == up.time);
}

// May this file be removed for this entry, under these options?
bool Allowed(const ArchiveEntry& e, const Before& b, bool nameOnly) {
  if (e.nameCut || b.directory) return false;
  return nameOnly || Equal(e, b.file);
}

// Every erase of the log is one that the entries allow.
void CheckErases(const Session& s, const std::map<std::string, Before>& before, bool nameOnly, bool archiveCleanup) {
  const RunState& state = *s.state;
  for (const std::string& line : s.host.files.log) {
    if (line.rfind("erase ", 0) != 0) continue;
    std::string path = line.substr(6);
    if (archiveCleanup) {
      if (Upper(path) == Upper(kResponsePath)) continue;
      Require(Upper(path) == Upper(kArchivePath), "archive cleanup erases only the archive or the response file");
      Require(state.entryTable.complete, "an archive is deleted only for a complete table");
      Require(state.entryTable.entryCount > 0 && state.entryTable.markedCount == state.entryTable.entryCount,
              "an archive is deleted only when all is marked");
      for (std::uint32_t i = 0; i < state.entryTable.entryCount; ++i) {
        const ArchiveEntry& e = state.entryTable.slots[i];
        Require(e.marked, "every entry of a deleted archive is marked");
      }
      continue;
    }
    Require(path.rfind(".\\", 0) == 0, "a deleted file lies in the target directory");
    std::string name = path.substr(2);
    Require(PlainName(name), "a deleted file has a plain name");
    Require(Upper(path) != Upper(kArchivePath), "directory cleanup never deletes the archive");
    auto it = before.find(Upper(name));
    Require(it != before.end(), "a deleted file existed");
    bool justified = false;
    for (std::uint32_t i = 0; i < state.entryTable.entryCount && !justified; ++i) {
      const ArchiveEntry& e = state.entryTable.slots[i];
      justified = Upper(e.name) == Upper(name) && Allowed(e, it->second, nameOnly);
    }
    Require(justified, "a deleted file matched an entry");
  }
}

void CheckMarks(const Session& s, const std::map<std::string, Before>& before, bool nameOnly) {
  const RunState& state = *s.state;
  std::uint32_t marked = 0;
  for (std::uint32_t i = 0; i < state.entryTable.entryCount; ++i) {
    const ArchiveEntry& e = state.entryTable.slots[i];
    if (!e.marked) continue;
    ++marked;
    Require(PlainName(e.name), "a marked entry has a plain name");
    Require(Upper(e.name) != Upper(kArchiveName), "the archive's own name is never marked");
    auto it = before.find(Upper(e.name));
    Require(it != before.end(), "a marked entry's file exists");
    Require(Allowed(e, it->second, nameOnly), "a marked entry matched its file");
  }
  Require(marked == state.entryTable.markedCount, "markedCount counts the marked entries");
}

std::uint32_t Le32(const std::string& b, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// What a complete layout promises about the bytes. With a gap allowed at
// the start, the records follow each other from the end of that gap.
void CheckLayout(const ZipLayout& layout, const std::string& bytes, bool gapAllowed) {
  if (!layout.complete) return;
  Require(layout.fault == nullptr, "a complete layout has no fault");
  if (!gapAllowed) Require(layout.prefix == 0 && layout.archiveStart == 0, "a complete layout has no prefix");
  Require(layout.archiveStart >= layout.prefix, "the prefix lies within the gap at the start");
  Require(layout.Rewritable() == (layout.archiveStart == 0), "only an archive with nothing in front is rewritten");
  std::vector<const LayoutEntry*> byOffset;
  for (const LayoutEntry& e : layout.entries) byOffset.push_back(&e);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const LayoutEntry* a, const LayoutEntry* b) { return a->localOffset < b->localOffset; });
  std::uint64_t at = layout.archiveStart;
  for (const LayoutEntry* e : byOffset) {
    Require(e->localOffset == at, "local records follow each other from the archive's start");
    Require(e->localEnd > e->localOffset + 29 && Le32(bytes, e->localOffset) == 0x04034B50,
            "a local record begins with a local header");
    std::uint16_t n = static_cast<std::uint16_t>(Le32(bytes, e->localOffset + 26) & 0xFFFF);
    Require(n == e->nameLength && bytes.compare(e->localOffset + 30, n, layout.Name(*e)) == 0,
            "the local name is the central one");
    at = e->localEnd;
  }
  Require(at == layout.centralStart, "the central directory follows the last local record");
  std::uint64_t central = layout.centralStart;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    Require(layout.entries[i].centralOffset == central, "central headers follow each other");
    Require(Le32(bytes, central) == 0x02014B50, "a central header at each entry's central offset");
    central += layout.CentralLength(i);
  }
  Require(central == layout.centralEnd && central <= layout.endRecordOffset, "the end records follow the directory");
  Require(Le32(bytes, layout.endRecordOffset) == 0x06054B50, "an end record where the layout says");
  const std::uint64_t end = layout.CommentOffset() + layout.commentLength;
  Require(end <= bytes.size(), "the comment lies in the file");
  for (std::uint64_t i = end; i < bytes.size(); ++i) Require(bytes[i] == 0, "only zero bytes follow the comment");
  for (std::uint64_t i = layout.endRecordOffset + 1; i + 22 <= bytes.size(); ++i) {
    Require(Le32(bytes, i) != 0x06054B50, "no end-record signature after the end record");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Session* session = new Session;  // lives for the whole session
  Session& s = *session;
  RunState& state = *s.state;
  s.Reset();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  s.host.files.AddFile(kArchivePath, bytes, DosDateTime{0x6000, 0x5000});

  if (Ends(state.platform, [&] {
        OpenArchive(state.platform, state.report, kArchivePath, state.archiveFile);
        ReadZipDirectory(state.platform, state.report, state.entryTable, kArchivePath, state.archiveFile);
      })) {
    return 0;
  }
  Require(state.entryTable.entryCount <= kEntryTableSlots, "the table holds at most its slots");
  {
    MemoryByteSource source(bytes);
    const ZipLayout layout = ReadZipLayout(source);
    CheckLayout(layout, bytes, false);
    if (state.entryTable.complete) {
      Require(layout.complete && layout.entries.size() == state.entryTable.entryCount,
              "a complete table is the archive's complete layout");
    }
    // Read one entry at a time, the same archive is complete or not alike,
    // and the entries come in the same order with the same fields.
    for (bool prefix : {false, true}) {
      struct Seen final : LayoutVisitor {
        std::vector<std::pair<LayoutEntry, std::string>> entries;
        void Entry(std::uint64_t index, const LayoutEntry& e, std::string_view name) override {
          if (index == 0) entries.clear();
          entries.emplace_back(e, std::string(name));
        }
      } seen;
      const ZipLayout kept = prefix ? ReadZipLayout(source, {.allowPrefix = true}) : layout;
      const ZipLayout stepped = ReadZipLayout(source, {.allowPrefix = prefix, .visitor = &seen, .keepEntries = false});
      Require(stepped.complete == kept.complete, "reading one entry at a time finds the same completeness");
      if (kept.complete) {
        Require(stepped.entryCount == kept.entries.size() && seen.entries.size() == kept.entries.size() &&
                    stepped.archiveStart == kept.archiveStart && stepped.centralStart == kept.centralStart,
                "reading one entry at a time finds the same entries");
        for (std::size_t i = 0; i < seen.entries.size(); ++i) {
          const LayoutEntry& a = seen.entries[i].first;
          const LayoutEntry& b = kept.entries[i];
          Require(seen.entries[i].second == kept.Name(b) && a.localOffset == b.localOffset &&
                      a.centralOffset == b.centralOffset && a.uncompressedSize == b.uncompressedSize &&
                      a.crc == b.crc && a.date == b.date && a.time == b.time,
                  "an entry seen one at a time is the entry kept");
        }
      }
    }
    // The long-name reading allows a gap at the start, and nothing more: an
    // archive complete without it is complete with it, as the same layout.
    const ZipLayout behind = ReadZipLayout(source, {.allowPrefix = true});
    CheckLayout(behind, bytes, true);
    if (layout.complete) {
      Require(behind.complete && behind.entries.size() == layout.entries.size() && behind.archiveStart == 0,
              "a layout complete from offset 0 is the same with a gap allowed");
    }
  }
  for (std::uint32_t i = 0; i < state.entryTable.entryCount; ++i) {
    const ArchiveEntry& e = state.entryTable.slots[i];
    Require(e.name.View().find('/') == std::string_view::npos, "an entry name has no directory part");
    Require(!e.marked, "an entry is read unmarked");
  }

  FillDirectory(s);
  const auto before = Snapshot(s.host.files);

  // /T changes nothing.
  state.settings = RunSettings{false, true, false, false};
  bool ended = Ends(state.platform, [&] {
    MatchEntries(state.platform, state.report, state.entryTable, state.archiveDirectory, state.archiveName,
                 state.targetDirectory, state.settings);
  });
  Require(!ended, "a run under /T does not stop");
  Require(state.entryTable.markedCount == 0, "nothing is marked under /T");
  for (const std::string& line : s.host.files.log) Require(line.rfind("erase ", 0) != 0, "nothing is erased under /T");
  constexpr std::string_view kTestLine = "\r\nTest specified -- directory files not deleted\r\n";
  const std::string& out = s.host.console.output;
  Require(
      out.size() >= kTestLine.size() && out.compare(out.size() - kTestLine.size(), kTestLine.size(), kTestLine) == 0,
      "the /T run ends with its closing line");

  // Then the options that the last byte selects.
  const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
  RunSettings options{(pick & 4) != 0, false, (pick & 1) != 0, (pick & 2) != 0};
  state.settings = options;
  for (int i = 0; i < 64; ++i) s.host.console.keys.push_back((pick & 8) ? 'n' : 'y');
  // The archiver ran and ended well; what it did to the archive is not looked at.
  s.host.process.run = [](std::string_view, std::string_view) { return dos_error::kNone; };
  const bool nameOnly = options.force || (options.verify && !(pick & 8));
  ended = Ends(state.platform, [&] {
    MatchEntries(state.platform, state.report, state.entryTable, state.archiveDirectory, state.archiveName,
                 state.targetDirectory, options);
  });
  if (options.deleteFromArchive) {
    for (const std::string& line : s.host.files.log)
      Require(line.rfind("erase ", 0) != 0, "/D erases no file while matching");
    if (!ended) CheckMarks(s, before, nameOnly);
    if (!ended) {
      Ends(state.platform, [&] {
        CleanArchive(state.platform, state.report, state.entryTable, state.archiveDirectory, state.archiveName,
                     state.archiveFile, state.settings.test);
      });
    }
    CheckErases(s, before, nameOnly, true);
  } else {
    CheckErases(s, before, nameOnly, false);
    Require(state.entryTable.markedCount == 0, "directory cleanup marks nothing");
  }
  return 0;
}
