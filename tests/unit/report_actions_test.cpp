// The report against what the run does, on the fake host: names reach the
// screen only as names, everything reported stands on standard output
// before each erase, mark and archiver run, and a stop key or an archiver
// ended by the keyboard's interrupt ends the run with 130, touching nothing
// more.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

using namespace testing;  // the fake run, its time stamps, archives and environment

// Three archives, each with a file of its own beside it and one entry whose
// file is missing, so that /D runs the archiver for each; in directory
// cleanup each file is deleted.
struct ThreeArchives {
  ThreeArchives() {
    host().process.environment = EnvironmentWithComspec();
    for (const char* n : {"ALPHA", "BRAVO", "CHARLIE"}) {
      std::string name = n;
      files().AddFile(name + ".ZIP", Zip({{name + ".TXT", "data of " + name}, {name + ".OLD", "gone"}}), kArchiveStamp);
      files().AddFile(name + ".TXT", "data of " + name, kStamp);
    }
    // Every erase and every archiver run checks that the report stood
    // whole on standard output before it.
    files().fault = [this](FakeOp op, std::string_view path) -> DosError {
      if (op == FakeOp::kErase)
        actions.push_back("erase " + std::string(path) + (Flushed() ? "" : " (report held back)"));
      return dos_error::kNone;
    };
    host().process.run = [this](std::string_view, std::string_view parameters) -> DosError {
      actions.push_back("run " + std::string(parameters) + (Flushed() ? "" : " (report held back)"));
      if (interruptRun && --*interruptRun == 0) {
        host().process.exitStatus = 0x0102;
        host().process.runInterrupted = true;
        return dos_error::kNone;
      }
      host().process.exitStatus = 0;
      host().process.runInterrupted = false;
      return dos_error::kNone;
    };
  }
  bool Flushed() { return host().console.flushed == host().console.output; }
  FakeHost& host() { return run.host; }
  FakeDosFiles& files() { return run.host.files; }

  FakeRun run;
  std::vector<std::string> actions;
  std::optional<int> interruptRun;  // the run (counted from 1) that the keyboard's interrupt ends
};

TEST(ReportBeforeActions, EveryEraseAndArchiverRunFollowsTheWholeReport) {
  {
    ThreeArchives t;
    EXPECT_EQ(t.run.RunWith({"*.zip"}), 0);
    EXPECT_EQ(t.actions,
              (std::vector<std::string>{"erase .\\ALPHA.TXT", "erase .\\BRAVO.TXT", "erase .\\CHARLIE.TXT"}));
  }
  {
    ThreeArchives t;
    EXPECT_EQ(t.run.RunWith({"*.zip", "/D"}), 0);
    EXPECT_EQ(t.actions, (std::vector<std::string>{
                             "run /C Pkzip -d .\\ALPHA.ZIP @.\\ZipFile.Rsp >NUL",
                             "erase .\\ZipFile.Rsp",
                             "run /C Pkzip -d .\\BRAVO.ZIP @.\\ZipFile.Rsp >NUL",
                             "erase .\\ZipFile.Rsp",
                             "run /C Pkzip -d .\\CHARLIE.ZIP @.\\ZipFile.Rsp >NUL",
                             "erase .\\ZipFile.Rsp",
                         }));
  }
}

TEST(ReportBeforeActions, EveryMarkFollowsTheWholeReport) {
  ThreeArchives t;
  int flushesBefore = 0;
  t.run.host.process.run = [&](std::string_view, std::string_view) -> DosError {
    flushesBefore = t.run.host.console.flushCount;
    return dos_error::kNone;
  };
  t.files().fault = nullptr;
  t.run.host.process.arguments = {"alpha", "/D"};
  // One flush for the mark, one before the run.
  t.run.Catch([&] { RunKorvan(*t.run.state); });
  EXPECT_EQ(flushesBefore, 2);
}

// A report that standard output cannot take stops the run before the first
// action it would tell of; the runtime-error line goes to standard error as
// well.
TEST(ReportBeforeActions, AReportThatCannotBeWrittenStopsTheRunBeforeTheFirstAction) {
  for (const char* option : {"", "/D", "/V"}) {
    SCOPED_TRACE(option);
    ThreeArchives t;
    t.run.host.console.failFlush = true;
    t.run.host.console.keys = {'y', 'y', 'y'};
    std::vector<std::string> args{"*.zip"};
    if (*option) args.emplace_back(option);
    EXPECT_EQ(t.run.RunWith(args), dos_error::kDiskWrite);
    EXPECT_TRUE(t.actions.empty()) << t.actions.front();
    EXPECT_EQ(t.run.host.console.keysRead, 0) << "no question is asked that does not stand on the screen";
    EXPECT_TRUE(t.files().Exists("ALPHA.TXT"));
    EXPECT_TRUE(
        std::regex_match(t.run.host.console.errors, std::regex("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
        << t.run.host.console.errors;
  }
}

TEST(ReportBeforeActions, TheRuntimeErrorLineGoesToStandardErrorOnlyWhenStandardOutputRefusesIt) {
  ThreeArchives t;
  t.files().fault = [](FakeOp op, std::string_view path) -> DosError {
    return op == FakeOp::kErase && path == ".\\BRAVO.TXT" ? dos_error::kAccessDenied : dos_error::kNone;
  };
  EXPECT_EQ(t.run.RunWith({"*.zip"}), dos_error::kAccessDenied);
  EXPECT_EQ(t.run.host.console.errors, "");
  EXPECT_NE(t.run.host.console.flushed.find("Runtime error 005 at "), std::string::npos);
}

// ---- names

TEST(NamesOnTheScreen, EveryNameOfTheReportIsWrittenAsAName) {
  ThreeArchives t;
  t.files().AddFile("SUB\\DELTA.ZIP", Zip({{"E\x1B[2K.TXT", "x"}}), kArchiveStamp);
  EXPECT_EQ(t.run.RunWith({"sub\\*.zip"}), 0);
  std::vector<std::string> names;
  for (const auto& [name, encoding] : t.run.host.console.names) {
    EXPECT_EQ(encoding, NameEncoding::kCp437);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DELTA.ZIP", "SUB\\", "E\x1B[2K.TXT"}));
}

TEST(NamesOnTheScreen, APathInAFatalMessageIsWrittenAsAName) {
  ThreeArchives t;
  t.files().fault = [](FakeOp op, std::string_view) -> DosError {
    return op == FakeOp::kOpen ? dos_error::kAccessDenied : dos_error::kNone;
  };
  EXPECT_EQ(t.run.RunWith({"alpha"}), 1);
  ASSERT_EQ(t.run.host.console.names.size(), 1u);
  EXPECT_EQ(t.run.host.console.names[0].first, ".\\ALPHA.ZIP");
  EXPECT_EQ(t.run.host.console.flushed, "\r\n\a\r\nError -- cannot open input file .\\ALPHA.ZIP\r\n\r\n");
}

// ---- stops

TEST(StopKey, AtTheQuestionEndsTheRunWith130TouchingNothingMore) {
  for (bool deleteFromArchive : {false, true}) {
    SCOPED_TRACE(deleteFromArchive ? "/D" : "directory cleanup");
    ThreeArchives t;
    t.run.host.console.keys = {'y'};
    t.run.host.console.interruptAfterKeys = 1;  // the first question is answered, the second interrupted
    std::vector<std::string> args{"*.zip", "/V"};
    if (deleteFromArchive) args.emplace_back("/D");
    EXPECT_EQ(t.run.RunWith(args), kInterruptedExitCode);
    EXPECT_EQ(t.run.host.console.keysRead, 2);
    if (deleteFromArchive) {
      EXPECT_EQ(t.actions, (std::vector<std::string>{"run /C Pkzip -d .\\ALPHA.ZIP @.\\ZipFile.Rsp >NUL",
                                                     "erase .\\ZipFile.Rsp"}));
    } else {
      EXPECT_EQ(t.actions, (std::vector<std::string>{"erase .\\ALPHA.TXT"}));
    }
    EXPECT_TRUE(t.files().Exists("BRAVO.TXT"));
    EXPECT_TRUE(t.files().Exists("CHARLIE.TXT"));
    const std::string& out = t.run.host.console.flushed;
    EXPECT_EQ(out, t.run.host.console.output) << "the report went out whole";
    const std::string ending = "BRAVO.TXT    -- Delete file?  (Y or N) \r\n";
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    EXPECT_EQ(t.run.host.console.events.find("[sound"), std::string::npos) << "no closing tone";
  }
}

TEST(ArchiverInterrupted, TheArchiveIsTidiedUpAndNoLaterOneIsTouched) {
  ThreeArchives t;
  t.interruptRun = 2;
  EXPECT_EQ(t.run.RunWith({"*.zip", "/D"}), kInterruptedExitCode);
  EXPECT_EQ(t.actions, (std::vector<std::string>{
                           "run /C Pkzip -d .\\ALPHA.ZIP @.\\ZipFile.Rsp >NUL",
                           "erase .\\ZipFile.Rsp",
                           "run /C Pkzip -d .\\BRAVO.ZIP @.\\ZipFile.Rsp >NUL",
                           "erase .\\ZipFile.Rsp",
                       }));
  EXPECT_FALSE(t.files().Exists("ZipFile.Rsp"));
  EXPECT_EQ(t.files().Find("BRAVO.ZIP")->dateTime, kArchiveStamp) << "the stamp is given back";
  EXPECT_EQ(t.files().Find("CHARLIE.ZIP")->dateTime, kArchiveStamp);
  const std::string& out = t.run.host.console.flushed;
  EXPECT_EQ(out, t.run.host.console.output);
  const std::string ending = "\r\nBRAVO.ZIP    -- ZIPing \r\n\r\n";
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
  EXPECT_EQ(out.find("CHARLIE"), std::string::npos);
}

TEST(ArchiverInterrupted, AnotherSignalIsAFailedRunAndTheRunGoesOn) {
  ThreeArchives t;
  t.run.host.process.run = [&](std::string_view, std::string_view) -> DosError {
    t.run.host.process.exitStatus = 0x010F;  // ended by a signal, not the keyboard's interrupt
    t.run.host.process.runInterrupted = false;
    return dos_error::kNone;
  };
  EXPECT_EQ(t.run.RunWith({"*.zip", "/D"}), 1) << "no archive was cleaned";
  EXPECT_NE(t.run.host.console.flushed.find("CHARLIE.ZIP  -- ZIPing \r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvan
