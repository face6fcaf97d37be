// The program as a whole on the fake host: the end of a run, and the faults
// in the middle of a run over several archives (an archive that changes
// between the listing and its turn, a directory that refuses an erase). The
// run stops where the fault hits, with the right message or code, and what
// came before stays done while nothing after it is touched.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

using namespace testing;  // the fake run, its time stamps, archives and environment

TEST(AnnounceDone, MessageBetweenLineEndsThenTone) {
  FakeRun run;
  AnnounceDone(*run.state, "Processing done.");
  EXPECT_EQ(run.Output(), "\r\nProcessing done.\r\n\r\n");
  EXPECT_EQ(run.host.console.events, "[sound 560][delay 50][nosound]");
}

// A report held back until the end that cannot be written out.
TEST(RuntimeError, AHeldBackReportThatCannotBeWrittenEndsWith101) {
  FakeRun run;
  run.host.console.failFlush = true;
  EXPECT_EQ(run.RunWith({"?"}), 101) << "the usage screen could not reach standard output";
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool EndsWithRuntimeError(const std::string& out, int code) {
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  return std::regex_search(out,
                           std::regex(std::string("Runtime error ") + number + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$"));
}

// Three archives, each with one entry whose file lies beside it, equal.
struct ThreeArchives {
  ThreeArchives() {
    for (const char* n : {"ALPHA", "BRAVO", "CHARLIE"}) {
      std::string name = n;
      files().AddFile(name + ".ZIP", Zip({{name + ".TXT", "data of " + name}}), kArchiveStamp);
      files().AddFile(name + ".TXT", "data of " + name, kStamp);
    }
  }
  FakeDosFiles& files() { return run.host.files; }
  // Calls change once, when the driver closes the first archive: after the
  // list was built, before the second archive's turn.
  void AfterFirstArchive(const std::function<void()>& change) {
    files().fault = [this, change, done = false](FakeOp op, std::string_view path) mutable -> DosError {
      if (!done && op == FakeOp::kClose && path == ".\\ALPHA.ZIP") {
        done = true;
        change();
      }
      return fault ? fault(op, path) : dos_error::kNone;
    };
  }
  FakeRun run;
  std::function<DosError(FakeOp, std::string_view)> fault;
};

TEST(ArchiveChangesBeforeItsTurn, TheRunStopsThereOrGoesOn) {
  struct Case {
    const char* what;
    std::function<void(ThreeArchives&)> change;
    int exitCode;
    std::string ending;  // the report's last bytes; empty for a runtime error
    bool charlieProcessed;
  };
  const std::string cannotOpen = "\a\r\nError -- cannot open input file .\\BRAVO.ZIP\r\n\r\n";
  const std::vector<Case> cases = {
      {"it disappears", [](ThreeArchives& t) { (void)t.files().Erase("BRAVO.ZIP"); }, 1, cannotOpen, false},
      {"it becomes read-only", [](ThreeArchives& t) { t.files().Find("BRAVO.ZIP")->attribute |= attribute::kReadOnly; },
       1, cannotOpen, false},
      {"it cannot be opened",
       [](ThreeArchives& t) {
         t.fault = [](FakeOp op, std::string_view path) -> DosError {
           return op == FakeOp::kOpen && path == ".\\BRAVO.ZIP" ? dos_error::kAccessDenied : 0;
         };
       },
       1, cannotOpen, false},
      {"it becomes a directory",
       [](ThreeArchives& t) {
         (void)t.files().Erase("BRAVO.ZIP");
         t.files().AddDirectory("BRAVO.ZIP");
       },
       1, "\a\r\nError -- input file .\\BRAVO.ZIP does not exist in current directory\r\n\r\n", false},
      {"its reads fail",
       [](ThreeArchives& t) {
         t.fault = [](FakeOp op, std::string_view path) -> DosError {
           return op == FakeOp::kRead && path == ".\\BRAVO.ZIP" ? 30 : 0;  // read fault
         };
       },
       30, "", false},
      {"its seeks fail",
       [](ThreeArchives& t) {
         t.fault = [](FakeOp op, std::string_view path) -> DosError {
           return op == FakeOp::kSeek && path == ".\\BRAVO.ZIP" ? 25 : 0;  // seek error
         };
       },
       25, "", false},
      // Read, but not whole: the run goes on and ends with 1.
      {"it is emptied", [](ThreeArchives& t) { t.files().Find("BRAVO.ZIP")->data.clear(); }, 1,
       "\r\n\r\nProcessing done.\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreeArchives t;
    t.AfterFirstArchive([&] { c.change(t); });
    EXPECT_EQ(t.run.RunWith({"*.zip"}), c.exitCode);
    const std::string& out = t.run.host.console.flushed;
    if (c.ending.empty()) {
      EXPECT_TRUE(EndsWithRuntimeError(out, c.exitCode)) << out;
    } else {
      EXPECT_TRUE(EndsWith(out, c.ending)) << out;
    }
    EXPECT_FALSE(t.files().Exists("ALPHA.TXT")) << "the archive before it stays processed";
    EXPECT_TRUE(t.files().Exists("BRAVO.TXT"));
    EXPECT_EQ(t.files().Exists("CHARLIE.TXT"), !c.charlieProcessed);
    EXPECT_EQ(out.find("CHARLIE.ZIP") != std::string::npos, c.charlieProcessed);
  }
  {
    SCOPED_TRACE("the emptied archive's own line");
    ThreeArchives t;
    t.AfterFirstArchive([&] { t.files().Find("BRAVO.ZIP")->data.clear(); });
    t.run.RunWith({"*.zip"});
    EXPECT_NE(t.run.host.console.flushed.find("\r\n\r\nFailed to find central ZIP directory for .\\BRAVO.ZIP\r\n\r\n"),
              std::string::npos);
  }
}

// A directory that refuses to erase (a write-protected disk, a file that
// the host will not let go): the run stops with that error at the entry,
// whose line stays open; the entries and archives after it are not touched.
TEST(EraseRefused, TheRunStopsWithTheErrorAtThatEntry) {
  for (DosError code : {dos_error::kAccessDenied, DosError{19}, DosError{21}}) {
    SCOPED_TRACE(code);
    FakeRun run;
    FakeDosFiles& files = run.host.files;
    files.AddFile("A.ZIP", Zip({{"A1.TXT", "a1"}, {"A2.TXT", "a2"}, {"A3.TXT", "a3"}}), kArchiveStamp);
    files.AddFile("B.ZIP", Zip({{"B1.TXT", "b1"}}), kArchiveStamp);
    for (auto [name, data] : {std::pair{"A1.TXT", "a1"}, {"A2.TXT", "a2"}, {"A3.TXT", "a3"}, {"B1.TXT", "b1"}}) {
      files.AddFile(name, data, kStamp);
    }
    files.fault = [code](FakeOp op, std::string_view path) -> DosError {
      return op == FakeOp::kErase && path == ".\\A2.TXT" ? code : 0;
    };
    EXPECT_EQ(run.RunWith({"*.zip"}), code);
    const std::string& out = run.host.console.flushed;
    const std::string lines = "A1.TXT       -- File deleted\r\nA2.TXT      Runtime error ";
    EXPECT_NE(out.find(lines), std::string::npos) << out;
    EXPECT_TRUE(EndsWithRuntimeError(out, code)) << out;
    EXPECT_FALSE(files.Exists("A1.TXT"));
    for (const char* kept : {"A2.TXT", "A3.TXT", "B1.TXT", "A.ZIP", "B.ZIP"}) EXPECT_TRUE(files.Exists(kept)) << kept;
    EXPECT_EQ(out.find("A3.TXT"), std::string::npos);
  }
}

TEST(EraseRefused, UnderDTheArchiveAndItsFilesStay) {
  struct Case {
    const char* what;
    FakeOp op;
    const char* path;
    bool allMarked;
  };
  const std::vector<Case> cases = {
      {"the archive cannot be erased", FakeOp::kErase, ".\\SAMPLE.ZIP", true},
      {"the response file cannot be made", FakeOp::kCreate, ".\\ZipFile.Rsp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRun run;
    FakeDosFiles& files = run.host.files;
    const std::string archive = Zip({{"A.TXT", "a"}, {"B.TXT", "b"}});
    files.AddFile("SAMPLE.ZIP", archive, kArchiveStamp);
    files.AddFile("A.TXT", "a", kStamp);
    if (c.allMarked) files.AddFile("B.TXT", "b", kStamp);
    run.host.process.environment = EnvironmentWithComspec();
    run.host.process.run = [](std::string_view, std::string_view) -> DosError { return 0; };
    files.fault = [&](FakeOp op, std::string_view path) -> DosError {
      return op == c.op && path == c.path ? dos_error::kAccessDenied : 0;
    };
    EXPECT_EQ(run.RunWith({"sample", "/D"}), dos_error::kAccessDenied);
    EXPECT_TRUE(EndsWithRuntimeError(run.host.console.flushed, 5)) << run.host.console.flushed;
    ASSERT_TRUE(files.Exists("SAMPLE.ZIP"));
    EXPECT_EQ(files.Find("SAMPLE.ZIP")->data, archive);
    EXPECT_EQ(files.Find("SAMPLE.ZIP")->dateTime, kArchiveStamp);
    EXPECT_TRUE(run.host.process.runs.empty()) << "the archiver never ran";
    EXPECT_FALSE(files.Exists("ZipFile.Rsp"));
    EXPECT_TRUE(files.Exists("A.TXT"));
  }
}

}  // namespace
}  // namespace korvan
