// Entry matching and directory cleanup against the fake host: the table is
// filled directly, the files live in the fake file system.
#include "cleanup/match_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::FakeRun;

// Fills an entry table by hand, puts files into a fake file system, runs the matching and compares
// the console text, the marks, their count and the files left. Tests reach MatchEntries through
// MatchIn, the Matching fixture or TwoEqualFiles, and loops that need a clean start build a
// FakeRun for each case. Date and Time pack DOS words, so kStamp gives entry and file equal times
// unless a case sets others. Without /D an accepted file is erased; with /D its entry is marked
// and the file stays. Hooks in the fake files record searches or change a file in the middle of a
// run.
constexpr std::uint16_t Date(int y, int m, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d); }
// The seconds are halved to fit the low five bits: 8:09:10 becomes 8 << 11 | 9 << 5 | 5, which is
// 16677. An odd second is lost, so times in these tests lie on a grid of two seconds.
constexpr std::uint16_t Time(int h, int m, int s) { return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2); }

constexpr std::uint16_t kDate = Date(2022, 6, 7);
constexpr std::uint16_t kTime = Time(8, 9, 10);
constexpr DosDateTime kStamp{kTime, kDate};

// The matching of a run state's table against targetDirectory, for its
// archive.
void MatchIn(RunState& st, std::string_view targetDirectory, const RunSettings& s) {
  // The target directory is passed apart from the state, so a test can give one without setting
  // st.targetDirectory. The archive's name and directory come from st and have to be set before
  // the call where a test depends on them.
  MatchEntries(st.platform, st.report, st.entryTable, st.archiveDirectory, st.archiveName, targetDirectory, s);
}

// Fits only an archive named SAMPLE.ZIP and the target ".\"; tests with another target spell their
// heading out.
const std::string kHeading = "Comparing SAMPLE.ZIP to files in current directory\r\n\r\n";
// Expected under /T without /D only. It starts with its own line end, which leaves a blank line
// after the last entry.
const std::string kTestTrailer = "\r\nTest specified -- directory files not deleted\r\n";

class Matching : public ::testing::Test {
 protected:
  // Archive and target directory are the same here, so an entry can lead to the archive itself.
  Matching() {
    state().archiveName = "SAMPLE.ZIP";
    state().archiveDirectory = ".\\";
    state().targetDirectory = ".\\";
    // The hook returns no error, so it watches the searches without changing their result. A test
    // that sets another fault hook on these files stops the recording in searches.
    files().fault = [this](FakeOp op, std::string_view path) -> DosError {
      if (op == FakeOp::kFind) searches.emplace_back(path);
      return dos_error::kNone;
    };
  }

  RunState& state() { return *run.state; }
  FakeDosFiles& files() { return run.host.files; }
  const std::string& out() { return run.Output(); }

  // Takes the next free slot and clears it first. Tests that set entryCount back to 0 reuse slot
  // 0, and a mark, nameCut or sizeOver32Bits left from the round before would otherwise carry
  // over. The table's capacity is not checked here.
  ArchiveEntry& Entry(std::string_view name, std::uint32_t size, DosDateTime dt = kStamp) {
    ArchiveEntry& e = state().entryTable.slots[state().entryTable.entryCount++];
    e = ArchiveEntry{};
    e.name = name;
    e.uncompressedSize = size;
    e.date = dt.date;
    e.time = dt.time;
    return e;
  }
  // A file of size bytes in the current directory.
  FakeFile& File(std::string_view name, std::uint32_t size, DosDateTime dt = kStamp, std::uint8_t attr = 32) {
    // The content is size times the letter x, so two files of equal size also have equal content.
    // Tests that tell such files apart depend on their identity.
    files().AddFile(name, std::string(size, 'x'), dt, attr);
    return *files().Find(name);
  }
  // Console output adds up over several runs in one test, so a test clears it before it compares
  // the text of a later run.
  void RunMatch(const RunSettings& s = {}) { MatchIn(state(), state().targetDirectory, s); }
  // Gives back the number of the runtime error that stopped the run, such as 5 when a read-only
  // file cannot be erased.
  int MatchCatching(RunSettings s = {}) {
    return run.Catch([&] { RunMatch(s); });
  }

  FakeRun run;
  std::vector<std::string> searches;
};

// The order of the letters does not matter, so "DF" and "FD" give the same settings. Only these
// capital letters count; another character is passed over without an error.
RunSettings Options(std::string_view letters) {
  RunSettings s;
  for (char c : letters) {
    if (c == 'V') s.verify = true;
    if (c == 'T') s.test = true;
    if (c == 'F') s.force = true;
    if (c == 'D') s.deleteFromArchive = true;
  }
  return s;
}

// ---- the lines of each outcome

struct LineCase {
  std::string name;
  std::optional<std::uint32_t> fileSize;  // no file when empty
  // Used only when fileSize has a value, as no file is made otherwise.
  DosDateTime fileStamp;
  std::string options;
  // The answers typed in advance. Their number is also the number of keys the run must read, so an
  // empty string demands that no question is asked.
  std::string keys;
  std::string line;  // the whole line without its line end
  bool deleted;
  bool marked;
};

// A file one hour off its entry, as an extraction in another time zone or
// season leaves it; the end of the run tells of those.
TEST(DosTimesOneHourApart, ByTheClockAcrossMidnightAndMonths) {
  auto date = [](int y, int m, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d); };
  auto time = [](int h, int m, int s) { return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2); };
  // The packed words cannot simply be subtracted. 1 January 2023 packs to 22049 and 31 December
  // 2022 to 21919, which is 130 apart for a single day, so the comparison has to follow the
  // calendar. The case of an hour and two seconds is off by the smallest step the format holds,
  // which shows that no tolerance is allowed.
  struct Case {
    const char* what;
    std::uint16_t dateA, timeA, dateB, timeB;
    bool apart;
  } cases[] = {
      {"one hour later", date(2022, 7, 1), time(13, 0, 10), date(2022, 7, 1), time(12, 0, 10), true},
      {"one hour earlier", date(2022, 7, 1), time(11, 0, 10), date(2022, 7, 1), time(12, 0, 10), true},
      {"across midnight", date(2022, 7, 2), time(0, 30, 0), date(2022, 7, 1), time(23, 30, 0), true},
      {"across a month and a year", date(2023, 1, 1), time(0, 0, 0), date(2022, 12, 31), time(23, 0, 0), true},
      {"across a leap day", date(2024, 3, 1), time(0, 15, 0), date(2024, 2, 29), time(23, 15, 0), true},
      {"two hours", date(2022, 7, 1), time(14, 0, 10), date(2022, 7, 1), time(12, 0, 10), false},
      {"an hour and two seconds", date(2022, 7, 1), time(13, 0, 12), date(2022, 7, 1), time(12, 0, 10), false},
      {"a day", date(2022, 7, 2), time(12, 0, 0), date(2022, 7, 1), time(12, 0, 0), false},
      {"the same time", date(2022, 7, 1), time(12, 0, 0), date(2022, 7, 1), time(12, 0, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosTimesOneHourApart(c.dateA, c.timeA, c.dateB, c.timeB), c.apart) << c.what;
  }
}

TEST_F(Matching, EveryKindOfLine) {
  const DosDateTime otherDate{kTime, Date(2021, 1, 1)};
  // Four seconds later than kTime: the packed seconds are 7 against 5, two steps apart and so
  // beyond the rounding that is accepted between neighbours.
  const DosDateTime otherTime{Time(8, 9, 14), kDate};
  const std::vector<LineCase> cases = {
      {"README.TXT", 10, kStamp, "", "", "README.TXT   -- File deleted", true, false},
      {"LETTER12.TXT", 10, kStamp, "", "", "LETTER12.TXT -- File deleted", true, false},
      {"PROG.EXE", 11, kStamp, "", "", "PROG.EXE     -- File size differs -- file NOT deleted", false, false},
      {"PROG.EXE", 10, otherDate, "F", "", "PROG.EXE     -- File date differs -- File deleted", true, false},
      {"NOTES.DOC", std::nullopt, kStamp, "", "", "NOTES.DOC    -- Matching file not found", false, false},
      {"A.TXT", 10, kStamp, "D", "", "A.TXT        -- File marked for deletion", false, true},
      {"CHART.DAT", 10, otherTime, "V", "y",
       "CHART.DAT    -- File time differs -- Delete file?  (Y or N)  -- File deleted", true, false},
      {"CHART.DAT", 10, kStamp, "VD", "Y", "CHART.DAT    -- Delete file?  (Y or N)  -- marked", false, true},
      {"MEMO.TXT", 10, kStamp, "T", "", "MEMO.TXT     -- File found, but NOT deleted from directory", false, false},
      {"MEMO.TXT", 9, kStamp, "TD", "",
       "MEMO.TXT     -- File size differs -- File found, but NOT deleted from ZIP file", false, false},
      // Size and time both differ: the size alone is reported.
      {"PROG.EXE", 12, otherTime, "", "", "PROG.EXE     -- File size differs -- file NOT deleted", false, false},
      {"PROG.EXE", 10, otherTime, "D", "", "PROG.EXE     -- File time differs -- file NOT deleted", false, false},
      {"PROG.EXE", 10, otherTime, "FD", "", "PROG.EXE     -- File time differs -- File marked for deletion", false,
       true},
      {"PROG.EXE", 10, otherDate, "VF", "n", "PROG.EXE     -- File date differs -- Delete file?  (Y or N) ", false,
       false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    FakeRun local;
    RunState& st = *local.state;
    st.archiveName = "SAMPLE.ZIP";
    st.archiveDirectory = ".\\";
    st.targetDirectory = ".\\";
    // The entry is the same in all cases but for its name: 10 bytes, stamped kDate and kTime.
    // Differences come from the file's side, so a fileSize of 11 is what makes a size differ.
    ArchiveEntry& e = st.entryTable.slots[st.entryTable.entryCount++];
    e.name = c.name;
    e.uncompressedSize = 10;
    e.date = kDate;
    e.time = kTime;
    if (c.fileSize) local.host.files.AddFile(c.name, std::string(*c.fileSize, 'x'), c.fileStamp);
    for (char k : c.keys) local.host.console.keys.push_back(k);
    RunSettings s = Options(c.options);
    MatchIn(st, st.targetDirectory, s);
    // The trailer depends on both options: "T" adds it, "TD" does not. Comparing the whole output
    // also catches a second line or a missing line end.
    EXPECT_EQ(local.Output(), kHeading + c.line + "\r\n" + (s.test && !s.deleteFromArchive ? kTestTrailer : ""));
    // A case without a file must not count as deleted, hence the test of fileSize before the look
    // at the disk.
    EXPECT_EQ(c.fileSize && !local.host.files.Exists(c.name), c.deleted);
    EXPECT_EQ(e.marked, c.marked);
    EXPECT_EQ(st.entryTable.markedCount, c.marked ? 1 : 0);
    // Neither a key left over nor an extra read passes, so this checks the number of questions as
    // well.
    EXPECT_EQ(local.host.console.keysRead, static_cast<int>(c.keys.size()));
  }
}

TEST_F(Matching, HeadingNamesTheDirectoryUnlessItIsTheCurrentOne) {
  Entry("NOTES.DOC", 1);
  state().targetDirectory = "C:\\ARC\\";
  RunMatch();
  EXPECT_EQ(out(), "Comparing SAMPLE.ZIP to files in C:\\ARC\\\r\n\r\nNOTES.DOC    -- Matching file not found\r\n");

  // The entry stays in the table for the second run, as its file was never there; only the text
  // has to be cleared.
  run.host.console.output.clear();
  state().targetDirectory = ".\\SUB\\";  // only ".\" itself is the current directory
  RunMatch();
  EXPECT_EQ(out(), "Comparing SAMPLE.ZIP to files in .\\SUB\\\r\n\r\nNOTES.DOC    -- Matching file not found\r\n");
}

TEST_F(Matching, EmptyTableHasNoHeadingAndTheTestTrailerAlone) {
  // A count left from earlier has to be set to 0 even when there is no entry to go through.
  // Otherwise a later step that reads markedCount would see seven marks that do not exist.
  state().entryTable.markedCount = 7;
  RunMatch();
  EXPECT_EQ(out(), "");
  EXPECT_EQ(state().entryTable.markedCount, 0);
  RunMatch(Options("T"));
  EXPECT_EQ(out(), kTestTrailer);
  run.host.console.output.clear();
  RunMatch(Options("TD"));
  EXPECT_EQ(out(), "") << "under /D the archive cleanup reports the test";
}

TEST_F(Matching, EntriesInTableOrderEachOnItsOwnLine) {
  // The files are added in another order than the entries below, so the expected lines can only
  // follow the table. The missing entry in the middle shows that the run goes on after it.
  File("A.TXT", 3);
  File("B.TXT", 4);
  Entry("B.TXT", 4);
  Entry("MISSING", 1);
  Entry("A.TXT", 3);
  RunMatch(Options("D"));
  EXPECT_EQ(out(), kHeading +
                       "B.TXT        -- File marked for deletion\r\n"
                       "MISSING      -- Matching file not found\r\n"
                       "A.TXT        -- File marked for deletion\r\n");
  EXPECT_EQ(state().entryTable.markedCount, 2);
  EXPECT_TRUE(files().Exists("A.TXT") && files().Exists("B.TXT")) << "/D leaves the directory alone";
}

// ---- verify

TEST_F(Matching, VerifyAnswers) {
  struct Case {
    char key;
    bool yes;
  };
  // Only y and Y mean yes. Return, Escape, a zero byte and another letter all count as no, so a
  // stray key cannot delete a file.
  for (Case c : {Case{'y', true}, Case{'Y', true}, Case{'n', false}, Case{'\r', false}, Case{'\x1b', false},
                 Case{'\0', false}, Case{'j', false}}) {
    for (bool d : {false, true}) {
      SCOPED_TRACE(std::string("key ") + std::to_string(int(c.key)) + (d ? " /D" : ""));
      FakeRun local;
      RunState& st = *local.state;
      st.archiveName = "SAMPLE.ZIP";
      st.targetDirectory = ".\\";
      ArchiveEntry& e = st.entryTable.slots[st.entryTable.entryCount++];
      e.name = "README.TXT";
      e.uncompressedSize = 10;
      // Neither the file nor the entry is given a time here; both keep their defaults, which
      // agree, so the line names no difference.
      local.host.files.AddFile("README.TXT", std::string(10, 'x'));
      local.host.console.keys.push_back(c.key);
      // The braces fill verify, test, force and deleteFromArchive in this order, so this is /V,
      // with /D in every second round.
      MatchIn(st, st.targetDirectory, RunSettings{true, false, false, d});
      // The question ends in a blank and the answer's text begins with one, so a yes gives two
      // blanks between them. After a no the line just ends.
      std::string expected = kHeading + "README.TXT   -- Delete file?  (Y or N) ";
      if (c.yes) expected += d ? " -- marked" : " -- File deleted";
      EXPECT_EQ(local.Output(), expected + "\r\n");
      // The flushed text stops right after the question. The answer's text is in Output but not
      // here, which shows that the flush comes between writing the question and the end of the
      // line.
      EXPECT_EQ(local.host.console.flushed, kHeading + "README.TXT   -- Delete file?  (Y or N) ")
          << "the question reaches standard output before the wait";
      // Only a yes without /D removes the file. A no keeps it, and so does a yes with /D, which
      // sets the mark instead.
      EXPECT_EQ(local.host.files.Exists("README.TXT"), !c.yes || d);
      EXPECT_EQ(e.marked, c.yes && d);
      EXPECT_EQ(local.host.console.keysRead, 1);
    }
  }
}

TEST_F(Matching, VerifyIsAskedForEveryFileFoundEvenUnderForce) {
  File("SAME.TXT", 5);
  File("DIFF.TXT", 6);
  Entry("SAME.TXT", 5);
  Entry("DIFF.TXT", 5);
  Entry("GONE.TXT", 5);
  // There are exactly two answers for three entries: one for the equal file and one for the file
  // whose size differs. /F would let both go without a question, but /V comes before it.
  run.host.console.keys = {'n', 'n'};
  RunMatch(Options("VF"));
  EXPECT_EQ(run.host.console.keysRead, 2) << "no question for a file not found";
  EXPECT_TRUE(files().Exists("SAME.TXT") && files().Exists("DIFF.TXT"));
}

// ---- test mode

TEST_F(Matching, TestModeNeverAsksDeletesOrMarks) {
  for (std::string extra : {"", "V", "F", "VF"}) {
    for (bool d : {false, true}) {
      SCOPED_TRACE(extra + (d ? "D" : ""));
      FakeRun local;
      RunState& st = *local.state;
      st.archiveName = "SAMPLE.ZIP";
      st.targetDirectory = ".\\";
      // SAME.TXT agrees with its entry in size, DIFF.TXT has 6 bytes against 5. Both must be
      // listed as found, the second with its difference named first.
      for (auto [name, size] : {std::pair{"SAME.TXT", 5u}, std::pair{"DIFF.TXT", 6u}}) {
        local.host.files.AddFile(name, std::string(size, 'x'));
        ArchiveEntry& e = st.entryTable.slots[st.entryTable.entryCount++];
        e.name = name;
        e.uncompressedSize = 5;
      }
      // With a yes ready for each file, a question asked by mistake would lead to a deletion or a
      // mark and not just to a different line.
      local.host.console.keys = {'y', 'y'};
      RunSettings s = Options("T" + extra + (d ? "D" : ""));
      MatchIn(st, st.targetDirectory, s);
      std::string found =
          d ? " -- File found, but NOT deleted from ZIP file" : " -- File found, but NOT deleted from directory";
      // Names fill a column of 12 characters: SAME.TXT has 8, so four blanks follow, and the
      // message brings the fifth itself.
      EXPECT_EQ(local.Output(), kHeading + "SAME.TXT    " + found + "\r\nDIFF.TXT     -- File size differs" + found +
                                    "\r\n" + (d ? "" : kTestTrailer));
      EXPECT_EQ(local.host.console.keysRead, 0);
      EXPECT_TRUE(local.host.files.Exists("SAME.TXT") && local.host.files.Exists("DIFF.TXT"));
      EXPECT_EQ(st.entryTable.markedCount, 0);
      EXPECT_FALSE(st.entryTable.slots[0].marked || st.entryTable.slots[1].marked);
    }
  }
}

// ---- what is erased

TEST_F(Matching, TheFileErasedIsTheEntrysPathNotTheNameTheSearchGave) {
  state().targetDirectory = "SUB\\";
  files().AddFile("SUB\\readme.txt", "abc", kStamp);
  // The entry is in lower case and the fake search answers in upper case. The path erased has to
  // be built from the entry's name, so it shows which of the two was used.
  Entry("readme.txt", 3);
  RunMatch();
  EXPECT_EQ(out(), "Comparing SAMPLE.ZIP to files in SUB\\\r\n\r\nreadme.txt   -- File deleted\r\n");
  EXPECT_EQ(files().log, std::vector<std::string>{"erase SUB\\readme.txt"}) << "the search gives README.TXT";
  EXPECT_EQ(searches, std::vector<std::string>{"SUB\\readme.txt"});
}

TEST_F(Matching, ReadOnlyMatchStopsWithRuntimeError5AndTheLineOpen) {
  File("README.TXT", 3, kStamp, 32 | attribute::kReadOnly);
  File("NEXT.TXT", 3);
  Entry("README.TXT", 3);
  Entry("NEXT.TXT", 3);
  // The error ends the whole run: NEXT.TXT agrees with its entry and would be deleted, but it is
  // never reached.
  EXPECT_EQ(MatchCatching(), 5);
  // The name column is already written when the erase fails, and the message " -- File deleted" is
  // not, so the error text follows on the same line. The address after "at" is matched by its form
  // only, as its value is not fixed.
  EXPECT_TRUE(
      std::regex_match(run.host.console.flushed,
                       std::regex(kHeading + "README\\.TXT  Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << run.host.console.flushed;
  EXPECT_TRUE(files().Exists("README.TXT") && files().Exists("NEXT.TXT"));
}

TEST_F(Matching, DirectoryOfTheEntrysNameCannotBeErasedAndIsNeverMarked) {
  files().AddDirectory("DOCS");
  Entry("DOCS", 0);
  // Without /D the directory is taken for a match and only the erase finds out. /F keeps a
  // differing time from ending the case earlier.
  EXPECT_EQ(MatchCatching(Options("F")), 5) << "erasing a directory fails";
  EXPECT_TRUE(files().Exists("DOCS"));

  FakeRun local;
  local.state->targetDirectory = ".\\";
  local.host.files.AddDirectory("DOCS");
  ArchiveEntry& e = local.state->entryTable.slots[local.state->entryTable.entryCount++];
  e.name = "DOCS";
  // This is /F with /D. Nothing is erased under /D, so no failing erase would stop a directory
  // from being marked; it has to be turned down during the matching. The archive's name is not set
  // here, which is why only the end of the output is compared below.
  MatchIn(*local.state, ".\\", RunSettings{false, false, true, true});
  EXPECT_FALSE(e.marked) << "the entry's content is nowhere on disk";
  EXPECT_EQ(local.state->entryTable.markedCount, 0);
  EXPECT_TRUE(local.Output().ends_with("DOCS         -- Matching file not found\r\n")) << local.Output();
}

// A DOS host that cuts a name part to 8 characters, as DOS does: the path of
// ABCDEFGHIJ names the file ABCDEFGH.
class CuttingFiles final : public DosFiles {
 public:
  // Keeps a reference and owns nothing, so the fake files must outlive this object.
  explicit CuttingFiles(FakeDosFiles& files) : f_(files) {}
  static std::string Cut(std::string_view path) {
    // Without a backslash rfind gives npos, and adding 1 wraps it to 0, so the whole path is taken
    // as the name. For ".\ABCDEFGHIJ" slash is 2 and the result is ".\ABCDEFGH". A dot counts like
    // a letter, so README.TXT would become README.T; the test uses names without an extension.
    std::size_t slash = path.rfind('\\') + 1;
    return std::string(path.substr(0, slash)) + std::string(path.substr(slash, 8));
  }
  // The search succeeds for the long name, but the name in the result is that of the file really
  // found. Calls that take a path cut it in the same way, while those that take a handle pass
  // straight through.
  HostStatus FindFirst(std::string_view p, std::uint8_t m, SearchResult& r) override {
    return f_.FindFirst(Cut(p), m, r);
  }
  HostStatus FindNext(SearchResult& r) override { return f_.FindNext(r); }
  HostStatus GetAttributes(std::string_view p, std::uint16_t& a) override { return f_.GetAttributes(Cut(p), a); }
  HostStatus Open(std::string_view p, FileHandle& h) override { return f_.Open(Cut(p), h); }
  HostStatus Create(std::string_view p, FileHandle& h) override { return f_.Create(Cut(p), h); }
  HostStatus Seek(FileHandle h, std::uint32_t pos) override { return f_.Seek(h, pos); }
  HostStatus FileSize(FileHandle h, std::uint64_t& s) override { return f_.FileSize(h, s); }
  HostStatus Read(FileHandle h, void* b, std::size_t n, std::size_t& d) override { return f_.Read(h, b, n, d); }
  HostStatus WriteBytes(FileHandle h, std::string_view b) override { return f_.WriteBytes(h, b); }
  HostStatus Close(FileHandle h) override { return f_.Close(h); }
  HostStatus GetFileTime(FileHandle h, DosDateTime& t) override { return f_.GetFileTime(h, t); }
  HostStatus SetFileTime(FileHandle h, DosDateTime t) override { return f_.SetFileTime(h, t); }
  HostStatus Erase(std::string_view p) override { return f_.Erase(Cut(p)); }
  HostStatus Identify(std::string_view p, FileIdentity& i) override { return f_.Identify(Cut(p), i); }
  HostStatus IdentifyOpen(FileHandle h, FileIdentity& i) override { return f_.IdentifyOpen(h, i); }
  HostStatus CreateNew(std::string_view p, FileHandle& h) override { return f_.CreateNew(Cut(p), h); }
  HostStatus EraseIfUnchanged(std::string_view p, const FileIdentity& i) override {
    return f_.EraseIfUnchanged(Cut(p), i);
  }

 private:
  FakeDosFiles& f_;
};

TEST(MatchOnACuttingHost, AFileFoundUnderAnotherNameIsNotTheEntrysFile) {
  FakeHost host;
  CuttingFiles cutting(host.files);
  // The platform gets the cutting files in place of the host's own, so the matching sees shortened
  // names while the test can still look at the real ones through host.files.
  Platform platform{host.console, cutting, host.process, host.heap};
  auto state = std::make_unique<RunState>(platform);
  state->archiveName = "SAMPLE.ZIP";
  host.files.AddFile("ABCDEFGH", "1234", kStamp);  // another file, of the same size and time
  host.files.AddFile("SHORT", "1234", kStamp);
  // SHORT has fewer than 8 characters and comes through uncut. It is the counterpart that proves
  // the host works and that only the cut name is held back.
  for (const char* name : {"ABCDEFGHIJ", "SHORT"}) {
    ArchiveEntry& e = state->entryTable.slots[state->entryTable.entryCount++];
    e.name = name;
    e.uncompressedSize = 4;
    e.date = kDate;
    e.time = kTime;
  }
  // /F removes the objection of a differing time, so the name alone decides here.
  MatchIn(*state, ".\\", RunSettings{false, false, true, false});
  EXPECT_EQ(host.console.output, kHeading +
                                     "ABCDEFGHIJ   -- Matching file not found\r\n"
                                     "SHORT        -- File deleted\r\n");
  EXPECT_TRUE(host.files.Exists("ABCDEFGH"));
  EXPECT_FALSE(host.files.Exists("SHORT"));
}

// ---- names that cannot name the entry's file

TEST_F(Matching, NamesThatCannotNameOneFileAreNeverSearched) {
  // Empty names, names of dots only, separators, drive colons, wildcards and control characters:
  // each could lead to no file, to several files or to one outside the target directory.
  const std::vector<std::string> names = {"",   ".",    "..",  "...", "\\",  "\\x", "a:b",  "*.*",  "?",     "A?C",
                                          "A*", "A\"B", "A<B", "A>B", "A|B", "A/B", "\x01", "A\tB", "X\r\nY"};
  for (const std::string& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    FakeRun local;
    std::vector<std::string> found;
    local.host.files.fault = [&](FakeOp op, std::string_view path) -> DosError {
      if (op == FakeOp::kFind) found.emplace_back(path);
      return dos_error::kNone;
    };
    local.host.files.AddFile("X", "", kStamp);  // what ".\\x" or "*.*" would find
    // What "A?C" or "A*" would find if the name were used as a search pattern.
    local.host.files.AddFile("ABC", "", kStamp);
    RunState& st = *local.state;
    st.archiveName = "SAMPLE.ZIP";
    st.targetDirectory = ".\\";
    ArchiveEntry& e = st.entryTable.slots[st.entryTable.entryCount++];
    e.name = name;
    // The first run would erase a match and the second would mark it, so both ways of acting on a
    // file are covered. The output of the two runs adds up, hence the doubled text below.
    MatchIn(st, st.targetDirectory, RunSettings{false, false, true, false});
    st.entryTable.entryCount = 1;
    MatchIn(st, st.targetDirectory, RunSettings{false, false, true, true});
    // The padding works for names of up to 12 characters; a longer one would make the subtraction
    // wrap. The longest name listed has 4.
    std::string line = name + std::string(12 - name.size(), ' ') + " -- Matching file not found\r\n";
    EXPECT_EQ(local.Output(), kHeading + line + kHeading + line);
    // The line alone would also fit a search that found nothing. The empty list proves that no
    // search was made at all.
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(local.host.files.log.empty());
    EXPECT_FALSE(e.marked);
  }
}

TEST(NamesOneFile, PlainNamesDo) {
  // A leading dot, several dots, a blank and a plus sign are allowed, so the check must not be
  // narrowed to letters, digits and one dot.
  for (std::string_view name : {"A", "README.TXT", "LETTER12.TXT", ".PROFILE", "A.B.C", "A B", "A+B"}) {
    EXPECT_TRUE(NamesOneFile(name)) << name;
  }
}

TEST_F(Matching, PathLongerThan65IsNeverSearched) {
  // 59 letters and the backslash make 60 characters, which leaves 5 for a name before the path
  // passes 65.
  const std::string dir60 = std::string(59, 'D') + "\\";
  state().targetDirectory = dir60;
  files().AddFile(dir60 + "FIVE5", "", kStamp);                   // 65 characters: found and deleted
  files().AddFile(dir60 + "SIXSIX", "", kStamp);                  // 66 characters
  // Cutting after 65 characters leaves SIXSI. That file must still be there at the end, so a path
  // that is too long has to be refused and not shortened.
  files().AddFile((dir60 + "SIXSIX").substr(0, 65), "", kStamp);  // what a cut path would name
  Entry("FIVE5", 0);
  Entry("SIXSIX", 0);
  RunMatch(Options("F"));
  EXPECT_EQ(out(), "Comparing SAMPLE.ZIP to files in " + dir60 + "\r\n\r\n" +
                       "FIVE5        -- File deleted\r\n"
                       "SIXSIX       -- Matching file not found\r\n");
  EXPECT_EQ(searches, std::vector<std::string>{dir60 + "FIVE5"});
  EXPECT_TRUE(files().Exists(dir60 + "SIXSIX") && files().Exists(dir60 + "SIXSI"));
}

TEST_F(Matching, CutNameIsNeverSearchedDeletedOrMarked) {
  // A file of exactly the entry's 12 characters, with its size and time. Nothing but nameCut
  // stands between it and a deletion.
  File("LONGFILENAME", 4);
  for (std::string opts : {"", "F", "FD", "V", "VD"}) {
    SCOPED_TRACE(opts);
    run.host.console.output.clear();
    state().entryTable.entryCount = 0;
    ArchiveEntry& e = Entry("LONGFILENAME", 4);  // from LONGFILENAME.TXT
    e.nameCut = true;
    run.host.console.keys = {'y'};
    RunMatch(Options(opts));
    EXPECT_EQ(out(), kHeading + "LONGFILENAME -- Matching file not found\r\n");
    // The list is not cleared between the rounds, so it has to stay empty over all the options.
    EXPECT_TRUE(searches.empty());
    EXPECT_TRUE(files().Exists("LONGFILENAME"));
    EXPECT_FALSE(e.marked);
    EXPECT_EQ(state().entryTable.markedCount, 0);
    EXPECT_EQ(run.host.console.keysRead, 0);
  }
}

TEST_F(Matching, SizesOf4GiBOrMoreAlwaysDiffer) {
  FakeFile& big = File("BIG.DAT", 10);
  big.sparseBytes = std::uint64_t{1} << 32;  // 4 GiB + 10, which the search shows as the largest 32-bit size
  // The size the search shows equals this entry's size, although the file really has 4294967306
  // bytes. Equal 32-bit values at the upper limit therefore must not count as agreement.
  Entry("BIG.DAT", 0xFFFFFFFF);
  File("HUGE.DAT", 0xFF);
  // Here the entry is the large one: its 32-bit size equals the file's 255 bytes, and only the
  // flag says that the real size is greater.
  ArchiveEntry& huge = Entry("HUGE.DAT", 0xFF);
  huge.sizeOver32Bits = true;
  RunMatch();
  EXPECT_EQ(out(), kHeading +
                       "BIG.DAT      -- File size differs -- file NOT deleted\r\n"
                       "HUGE.DAT     -- File size differs -- file NOT deleted\r\n");
  EXPECT_TRUE(files().Exists("BIG.DAT") && files().Exists("HUGE.DAT"));
}

// ---- the two-second grid

TEST_F(Matching, TimesAgreeWithEitherNeighbourOnTheGrid) {
  const std::uint16_t d = Date(2021, 3, 4), next = Date(2021, 3, 5);
  struct Case {
    const char* what;
    DosDateTime down, up;  // the file's time rounded down and up
    DosDateTime entry;
    const char* outcome;
  };
  // For a file written at 5:06:07 rounding down gives t6 and rounding up t8, and an entry with
  // either one agrees. t4 and t10 lie one step outside that pair.
  const DosDateTime t6{Time(5, 6, 6), d}, t8{Time(5, 6, 8), d}, t10{Time(5, 6, 10), d}, t4{Time(5, 6, 4), d};
  const DosDateTime lateDown{Time(23, 59, 58), d}, midnight{Time(0, 0, 0), next};
  // Date and time have to come from the same neighbour. An entry with 5 March and 23:59:58 takes
  // its date from midnight and its time from the value before it, so it is refused. The line then
  // says that the time differs, as the date is known to one neighbour; it says that the date
  // differs only when neither has it.
  const std::vector<Case> cases = {
      {"odd second, archiver rounded down", t6, t8, t6, " -- File deleted"},
      {"odd second, archiver rounded up", t6, t8, t8, " -- File deleted"},
      {"odd second, 2 s beyond", t6, t8, t10, " -- File time differs -- file NOT deleted"},
      {"odd second, 2 s before", t6, t8, t4, " -- File time differs -- file NOT deleted"},
      {"on the grid", t8, t8, t8, " -- File deleted"},
      {"on the grid, 2 s later", t8, t8, t10, " -- File time differs -- file NOT deleted"},
      {"on the grid, 2 s earlier", t8, t8, t6, " -- File time differs -- file NOT deleted"},
      {"23:59:59, rounded down", lateDown, midnight, lateDown, " -- File deleted"},
      {"23:59:59, rounded up into the next day", lateDown, midnight, midnight, " -- File deleted"},
      {"next day's date with the earlier time",
       lateDown,
       midnight,
       {Time(23, 59, 58), next},
       " -- File time differs -- file NOT deleted"},
      {"earlier date with the next day's time",
       lateDown,
       midnight,
       {Time(0, 0, 0), d},
       " -- File time differs -- file NOT deleted"},
      {"neither neighbour's date",
       lateDown,
       midnight,
       {Time(0, 0, 0), Date(2021, 3, 6)},
       " -- File date differs -- file NOT deleted"},
      {"date differs on the grid", t8, t8, {Time(5, 6, 8), next}, " -- File date differs -- file NOT deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run.host.console.output.clear();
    state().entryTable.entryCount = 0;
    FakeFile& f = File("F.TXT", 1, c.down);
    // Set apart from the stamp, which gives the value rounded down. For a file on the grid both
    // are equal, so only a single time agrees.
    f.dateTimeUp = c.up;
    Entry("F.TXT", 1, c.entry);
    RunMatch();
    EXPECT_EQ(out(), kHeading + "F.TXT       " + c.outcome + "\r\n");
  }
}

// ---- files that are no copy of an entry

TEST_F(Matching, TheArchiveItselfIsNeverDeletedOrMarked) {
  files().AddFile("SAMPLE.ZIP", "zip bytes", kStamp);
  for (std::string opts : {"F", "FD", "V"}) {
    SCOPED_TRACE(opts);
    run.host.console.output.clear();
    state().entryTable.entryCount = 0;
    // The name differs from the archive's in case only, and the 9 bytes and the time agree, so
    // everything but the identity of the archive speaks for deletion.
    ArchiveEntry& e = Entry("sample.zip", 9);  // an older copy of the archive, of the same size
    run.host.console.keys = {'y'};
    RunMatch(Options(opts));
    EXPECT_EQ(out(), kHeading + "sample.zip   -- file NOT deleted\r\n");
    EXPECT_TRUE(files().Exists("SAMPLE.ZIP"));
    EXPECT_FALSE(e.marked);
    // Even under /V there is no question, so the yes that is waiting must not be read.
    EXPECT_EQ(run.host.console.keysRead, 0);
  }
}

TEST_F(Matching, AnEntryNamedLikeTheResponseFileIsNeverMarked) {
  File("ZIPFILE.RSP", 4);
  ArchiveEntry& e = Entry("ZipFile.Rsp", 4);
  // The entry and the file agree, yet /D keeps the entry. The comparison with the response file's
  // name does not depend on case.
  RunMatch(Options("D"));
  EXPECT_EQ(out(), kHeading + "ZipFile.Rsp  -- file NOT deleted\r\n")
      << "the archive cleanup overwrites that file: the entry must stay";
  EXPECT_FALSE(e.marked);
  EXPECT_EQ(state().entryTable.markedCount, 0);

  run.host.console.output.clear();
  // The same entry without /D: its file is now treated like any other match and goes.
  RunMatch();
  EXPECT_EQ(out(), kHeading + "ZipFile.Rsp  -- File deleted\r\n") << "directory cleanup makes no response file";
}

// ---- the helpers

TEST(SameBytes, ComparesTheFirstNBytes) {
  // With a count of 0 nothing is compared and the result is true. The next two calls place the
  // first difference just outside and just inside the count.
  EXPECT_TRUE(SameBytes("abc", "xyz", 0));
  EXPECT_TRUE(SameBytes("abcd", "abcx", 3));
  EXPECT_FALSE(SameBytes("abcd", "abcx", 4));
  EXPECT_FALSE(SameBytes("xbcd", "abcd", 4));
}

TEST(DeleteAndReport, ErasesThenWritesTheMessage) {
  FakeRun run;
  run.host.files.AddFile("A.TXT", "a");
  run.host.files.AddFile("B.TXT", "b");
  // The erase comes first, so the message is written only once the file is gone.
  DeleteAndReport(run.host.platform, run.state->report, ".\\A.TXT", " -- File deleted");
  DeleteAndReport(run.host.platform, run.state->report, ".\\B.TXT", "");  // an empty message ends the line
  EXPECT_FALSE(run.host.files.Exists("A.TXT") || run.host.files.Exists("B.TXT"));
  EXPECT_EQ(run.Output(), " -- File deleted\r\n\r\n");
}

TEST(DeleteAndReport, FailedEraseWritesNothing) {
  FakeRun run;
  run.state->report.Write("open line");
  // The file does not exist, so the erase raises error 2. The message "never" must not appear, and
  // the open line is continued by the error text.
  EXPECT_EQ(run.Catch([&] { DeleteAndReport(run.host.platform, run.state->report, ".\\GONE", "never"); }), 2);
  EXPECT_TRUE(std::regex_match(run.host.console.flushed, std::regex("open lineRuntime error 002 at .*\r\n")));
}

TEST(MarkEntry, MarksCountsAndWrites) {
  FakeRun run;
  bool marked = false;
  // Starts at 2, so that adding one can be told from setting the count to 1.
  run.state->entryTable.markedCount = 2;
  MarkEntry(run.state->report, run.state->entryTable, marked, " -- marked");
  EXPECT_TRUE(marked);
  EXPECT_EQ(run.state->entryTable.markedCount, 3);
  EXPECT_EQ(run.Output(), " -- marked\r\n");
}

// ---- one file, one entry; act only on what was compared

TEST_F(Matching, UnderDOneFileStandsForOneEntryWhateverNameLeadsToIt) {
  // A.TXT and C.TXT have the same size, content and time. Only their identities tell that they are
  // two files, and that B.TXT and A.TXT are one.
  File("A.TXT", 3);
  File("C.TXT", 3);
  files().AddLink("B.TXT", "A.TXT");  // a second name of A.TXT's file
  // The first entry that leads to a file takes it. The second A.TXT, the link B.TXT and the
  // lower-case a.txt all lead to the file already taken, so two of the five entries are marked.
  for (const char* name : {"A.TXT", "A.TXT", "B.TXT", "C.TXT", "a.txt"}) Entry(name, 3);
  for (const char* options : {"D", "DF", "DV"}) {
    SCOPED_TRACE(options);
    run.host.console.output.clear();
    run.host.console.keys = {'y', 'y', 'y', 'y', 'y'};
    run.host.console.keysRead = 0;
    // Takes away the marks of the round before, so those checked below were set by this run.
    for (std::uint16_t i = 0; i < state().entryTable.entryCount; ++i) state().entryTable.slots[i].marked = false;
    RunMatch(Options(options));
    const bool verify = std::string_view(options) == "DV";
    const std::string marked = verify ? " -- Delete file?  (Y or N)  -- marked" : " -- File marked for deletion";
    EXPECT_EQ(out(), kHeading + "A.TXT       " + marked + "\r\nA.TXT        -- file NOT deleted\r\n" +
                         "B.TXT        -- file NOT deleted\r\nC.TXT       " + marked +
                         "\r\na.txt        -- file NOT deleted\r\n");
    EXPECT_EQ(state().entryTable.markedCount, 2);
    const auto& slots = state().entryTable.slots;
    EXPECT_TRUE(slots[0].marked && !slots[1].marked && !slots[2].marked && slots[3].marked && !slots[4].marked);
    EXPECT_EQ(run.host.console.keysRead, verify ? 2 : 0) << "no question for a file that stands for another entry";
  }
  // Three names are left, the link included: /D has erased nothing in any round.
  EXPECT_EQ(files().Names().size(), 3u);
}

// A run over SAMPLE.ZIP of two entries, A.TXT and B.TXT, each with its
// equal file beside the archive, and a yes ready for each question.
struct TwoEqualFiles {
  FakeRun run;
  // Bound to run's files, so it has to be declared after run, which is built first.
  FakeDosFiles& files = run.host.files;

  TwoEqualFiles() {
    run.state->archiveName = "SAMPLE.ZIP";
    run.state->archiveDirectory = ".\\";
    files.AddFile("A.TXT", "aaa", kStamp);
    files.AddFile("B.TXT", "bbb", kStamp);
    for (const char* name : {"A.TXT", "B.TXT"}) {
      ArchiveEntry& e = run.state->entryTable.slots[run.state->entryTable.entryCount++];
      e = ArchiveEntry{};
      e.name = name;
      e.uncompressedSize = 3;
      e.date = kDate;
      e.time = kTime;
    }
    run.host.console.keys = {'y', 'y'};
  }

  // MatchEntries over both entries with these options: true when every
  // file was deleted.
  bool Match(const char* options) {
    bool allDeleted = true;
    // Catch takes in a runtime error, so a run that stops does not end the test before the output
    // can be compared.
    run.Catch([&] {
      allDeleted = MatchEntries(run.host.platform, run.state->report, run.state->entryTable, ".\\", "SAMPLE.ZIP", ".\\",
                                Options(options));
    });
    return allDeleted;
  }

  // Match, A.TXT's file having changed before its erase: A.TXT is reported
  // changed and stays, B.TXT goes.
  void MatchKeepingAChangedA(const char* options) {
    const bool allDeleted = Match(options);
    // A first character of zero means no options and so no question. Other options are taken to
    // include /V, as the callers pass either "" or "V".
    const std::string ask = *options ? " -- Delete file?  (Y or N) " : "";
    // The run goes on after the refusal: B.TXT still gets its own line and is deleted, and the
    // result is false because of A.TXT alone.
    EXPECT_EQ(run.Output(), kHeading + "A.TXT       " + ask + " -- File changed -- file NOT deleted\r\n" +
                                "B.TXT       " + ask + " -- File deleted\r\n");
    EXPECT_FALSE(allDeleted);
    EXPECT_TRUE(files.Exists("A.TXT"));
    EXPECT_FALSE(files.Exists("B.TXT"));
  }
};

TEST_F(Matching, AFileChangedBeforeItsEraseStays) {
  struct Case {
    const char* what;
    std::function<void(FakeFile&)> change;
  };
  // The first change leaves size and content as they were, and the last leaves even the revision,
  // so comparing sizes before the erase would not be enough.
  const std::vector<Case> cases = {
      {"written to", [](FakeFile& f) { ++f.revision; }},
      {"grown", [](FakeFile& f) { f.data += "more"; }},
      {"another file put there", [](FakeFile& f) { f.inode += 1000; }},
  };
  for (const Case& c : cases) {
    for (const char* options : {"", "V"}) {
      SCOPED_TRACE(std::string(c.what) + " /" + options);
      TwoEqualFiles local;
      FakeDosFiles& f = local.files;
      // The change comes after the comparison (and the answer), just before
      // the erase.
      f.fault = [&](FakeOp op, std::string_view path) -> DosError {
        // The path carries the directory in front, so the name is searched for within it. The hook
        // returns no error, so what stops the erase is the changed identity and not a failing
        // call. B.TXT's erase passes untouched.
        if (op == FakeOp::kErase && path.find("A.TXT") != std::string_view::npos) c.change(*f.Find("A.TXT"));
        return 0;
      };
      local.MatchKeepingAChangedA(options);
    }
  }
}

// An editor's atomic save that lands between the erase's look at the file
// and its act: the file saved is another one, and stays.
TEST_F(Matching, AFileRenamedOntoTheNameJustBeforeItsEraseStays) {
  for (const char* options : {"", "V"}) {
    SCOPED_TRACE(std::string("/") + options);
    TwoEqualFiles local;
    FakeDosFiles& f = local.files;
    bool saved = false;
    // saved is set before anything else is done, so the save happens once, although the erases
    // inside and after it may reach the same moment.
    f.eraseHook = [&](EraseMoment moment) {
      if (moment != EraseMoment::kChecked || saved) return;
      saved = true;
      // A rename in steps: the new file gets a temporary name, A.TXT is pointed at it, and the
      // temporary name is removed. It has 3 bytes and the same time as the old file, so size and
      // time cannot give the exchange away.
      f.AddFile("SAVED.TMP", "new", kStamp);
      f.AddLink("A.TXT", "SAVED.TMP");
      EXPECT_EQ(f.Erase("SAVED.TMP"), dos_error::kNone);
    };
    local.MatchKeepingAChangedA(options);
    // Stops here if the name is gone, as the pointer from Find is used on the next line. The
    // content "new" proves that the saved file is the one that stayed.
    ASSERT_TRUE(f.Exists("A.TXT"));
    EXPECT_EQ(f.Find("A.TXT")->data, "new");
  }
}

}  // namespace
}  // namespace korvan

namespace korvan {
namespace {

// The one ladder of both modes: /T first (unless it lists a kept file as
// kept), then a file that may not stand for the entry, /V, and /F or a
// file that agrees in everything.
TEST(DecideEntry, TheLadderOfBothModes) {
  using D = EntryDecision;
  // The order of the rungs shows in the cases. With /V and /F set, a false mayRemove still gives
  // kKeep, and /V on a file that differs gives kAsk. testListsKept matters under /T only, and
  // there only when mayRemove is false: with both true the result is kListOnly, and without /T the
  // last case stays kKeep.
  struct Case {
    bool test, verify, force, allEqual, mayRemove, testListsKept;
    D expected;
  } cases[] = {
      {true, false, false, true, true, false, D::kListOnly}, {true, true, true, false, false, false, D::kListOnly},
      {true, false, false, true, false, true, D::kKeep},     {true, false, false, true, true, true, D::kListOnly},
      {false, true, true, true, false, false, D::kKeep},     {false, true, false, false, true, false, D::kAsk},
      {false, false, true, false, true, false, D::kRemove},  {false, false, false, true, true, false, D::kRemove},
      {false, false, false, false, true, false, D::kKeep},   {false, false, false, false, true, true, D::kKeep},
  };
  for (const Case& c : cases) {
    RunSettings s;
    s.test = c.test;
    s.verify = c.verify;
    s.force = c.force;
    // A failure prints the six inputs as ones and zeros in the order of the table's columns, which
    // identifies the case.
    EXPECT_EQ(DecideEntry(s, c.allEqual, c.mayRemove, c.testListsKept), c.expected)
        << c.test << c.verify << c.force << c.allEqual << c.mayRemove << c.testListsKept;
  }
}

}  // namespace
}  // namespace korvan
