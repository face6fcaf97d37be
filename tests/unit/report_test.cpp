// The report stream and the stops of a run, against the fake host.
#include "report/report.h"

#include <gtest/gtest.h>

#include <regex>

#include "test_helpers.h"

namespace korvan {
namespace {

using namespace testing;  // the fake run, its time stamps, archives and environment

// A report over a fake host.
struct ReportRun {
  // Declared before the report: members are built in order of declaration, and the report takes a
  // reference into this host when it is built.
  FakeHost host;
  Report report{host.platform};

  // Gives the exit code of the end that the body throws. A body that returns normally gives -1,
  // which the table of host conventions below relies on.
  int Catch(const std::function<void()>& body) { return CatchExit(host.platform, body); }
  const std::string& Output() const { return host.console.output; }
};

// "before" is left without a line end, so the bell follows it directly. Comparing flushed rather
// than output also shows that the message has left the buffer by the time the run has ended.
TEST(FatalError, BellMessageLineEndsAndExitCodeOne) {
  ReportRun run;
  run.report.Write("before");
  int code = run.Catch([&] { FatalError(run.report, "No file found matching file specification"); });
  EXPECT_EQ(code, 1) << "a fatal failure is no success";
  EXPECT_EQ(run.host.console.flushed, "before\a\r\nNo file found matching file specification\r\n\r\n");
  EXPECT_EQ(run.host.console.events, "") << "no tone after a fatal error";
}

// The limit counts the message alone: of 300 letters 255 remain, and the bell and the line ends
// around them are written in full.
TEST(FatalError, LongMessageIsCutTo255) {
  ReportRun run;
  run.Catch([&] { FatalError(run.report, std::string(300, 'm')); });
  EXPECT_EQ(run.host.console.flushed, "\a\r\n" + std::string(255, 'm') + "\r\n\r\n");
}

// Long-name mode talks as the host's own tools do, where the host has
// conventions of its own; DOS mode's bytes stay as they are.
struct HostConventionsCase {
  const char* what;
  std::string hostLineEnd;  // empty: a host that keeps DOS's conventions
  bool outputClosed;        // a failed write is a closed pipe
  std::function<void(Report&, Platform&)> body;
  // -1 where the body returns without ending the run.
  int code;
  // Compared with the console's output, and skipped in the rows with a closed output, where the
  // empty text stands for nothing expected.
  const char* flushed;
  const char* errors;  // a regular expression
};

TEST(ReportHostConventions, LineEndsMessagesAndAClosedOutput) {
  const std::vector<HostConventionsCase> cases = {
      {"lines end the host's way", "\n", false, [](Report& r, Platform&) { r.Write("a"), r.LineEnd(); }, -1, "a\n", ""},
      {"a host without conventions keeps CR LF", "", false, [](Report& r, Platform&) { r.Write("a"), r.LineEnd(); }, -1,
       "a\r\n", ""},
      {"a fatal error goes to standard error, without a bell", "\n", false,
       [](Report& r, Platform&) {
         // Left without a line end: the message goes to the other stream, so nothing may be added
         // after "kept" on standard output.
         r.Write("kept");
         FatalError(r, "No file found matching file specification");
       },
       1, "kept", "korvan: No file found matching file specification\n"},
      {"its control bytes are not written", "\n", false,
       [](Report& r, Platform&) { FatalError(r, "No file found matching a\x1b[2Jb"); }, 1, "",
       "korvan: No file found matching a\\?\\[2Jb\n"},
      {"a runtime error goes to standard error", "\n", false,
       [](Report& r, Platform& p) {
         r.Write("open");
         RuntimeError(p, 30);
       },
       30, "open", "korvan: Runtime error 030 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"},
      {"a closed output ends the run quietly", "\n", true,
       [](Report& r, Platform&) {
         // The ten digits of the first round fill the capacity of 10 bytes, so the first line end
         // is already one byte too many. The whole loop offers 100 times 11 bytes.
         for (int i = 0; i < 100; ++i) r.Write("0123456789"), r.LineEnd();
       },
       kOutputClosedExitCode, "", ""},
      {"also when found by a flush before an action", "\n", true,
       [](Report& r, Platform& p) {
         // 13 bytes for a capacity of 10. With the output marked as closed, the failure has to end
         // in the quiet exit code and not in 101.
         r.Write("0123456789abc");
         CheckIo(p, p.console.Flush());
       },
       kOutputClosedExitCode, "", ""},
      {"a host without conventions gives the runtime error", "", true,
       [](Report& r, Platform&) {
         for (int i = 0; i < 100; ++i) r.Write("0123456789"), r.LineEnd();
       },
       101, "", "Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"},
  };
  for (const HostConventionsCase& c : cases) {
    ReportRun run;
    run.host.console.hostLineEnd = c.hostLineEnd;
    if (c.outputClosed) {
      // The small capacity makes the write fail; outputClosed makes that failure count as a closed
      // pipe instead of a full disk.
      run.host.console.capacity = 10;
      run.host.console.outputClosed = true;
    }
    // Called in each row, also where hostLineEnd is empty. Those rows show that the call alone
    // does not change the DOS bytes or the 101.
    run.report.UseHostConventions();
    const int code = run.Catch([&] { c.body(run.report, run.host.platform); });
    EXPECT_EQ(code, c.code) << c.what;
    if (!c.outputClosed) {
      EXPECT_EQ(run.host.console.output, c.flushed) << c.what;
    }
    // regex_match has to cover the whole text, so an empty pattern demands that nothing went to
    // standard error.
    EXPECT_TRUE(std::regex_match(run.host.console.errors, std::regex(c.errors)))
        << c.what << ": " << run.host.console.errors;
  }
}

TEST(RuntimeError, ReportsNumberLocationAndExitCode) {
  ReportRun run;
  run.report.Write("line open");
  int code = run.Catch([&] { RuntimeError(run.host.platform, 5); });
  EXPECT_EQ(code, 5);
  const std::string& out = run.host.console.flushed;
  // The number is padded to three digits, 5 giving 005, while the exit code stays 5. The location
  // is checked for its form alone.
  EXPECT_TRUE(std::regex_match(out, std::regex("line openRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))) << out;
}

TEST(RuntimeError, AFullReportStopsWith101) {
  ReportRun run;
  run.host.console.capacity = 10;
  int code = run.Catch([&] {
    // Exactly fills the capacity, so it is the single byte after it that fails.
    run.report.Write("0123456789");
    run.report.Write("x");
  });
  EXPECT_EQ(code, 101);
}

// A report that can no longer be written stops the run at once with 101:
// the entry whose line could not be written is neither deleted nor any
// entry after it.
TEST(ReportToAFullDisk, TheRunStopsAtTheFirstWriteThatFails) {
  FakeRun run;
  FakeDosFiles& files = run.host.files;
  // Each entry has a file with the same data beside it, so B.TXT and C.TXT would go the way of
  // A.TXT if the report could still be written.
  files.AddFile("SAMPLE.ZIP", Zip({{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}}), kArchiveStamp);
  for (auto [name, data] : {std::pair{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}}) files.AddFile(name, data, kStamp);
  const std::string fits =
      "\r\nComparing SAMPLE.ZIP to files in current directory\r\n\r\nA.TXT        -- File deleted\r\n";
  // Room for three more bytes, while B.TXT needs at least five. The output still ends as fits
  // does, so the refused name leaves no part of itself behind.
  run.host.console.capacity = fits.size() + 3;  // part of the next name
  EXPECT_EQ(run.RunWith({"sample"}), dos_error::kDiskWrite);
  EXPECT_EQ(run.host.console.output, fits);
  EXPECT_FALSE(files.Exists("A.TXT"));
  EXPECT_TRUE(files.Exists("B.TXT"));
  EXPECT_TRUE(files.Exists("C.TXT"));
}

TEST(ReportToAFullDisk, AReportHeldBackToTheEndStillEndsWith101) {
  // Three ways to end: the usage text, a normal cleanup and an archive that does not exist. With a
  // failing flush each gives kDiskWrite in place of its own exit code.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"sample"}, {"nothing"}}) {
    FakeRun run;
    run.host.files.AddFile("SAMPLE.ZIP", Zip({{"A.TXT", "a"}}), kArchiveStamp);
    run.host.console.failFlush = true;
    EXPECT_EQ(run.RunWith(args), dos_error::kDiskWrite) << (args.empty() ? "usage" : args[0]);
  }
}

// A layer below the driver never ends the process: it throws the end, and
// the driver writes its line and calls the host's Exit.
struct RunEndCase {
  const char* what;
  std::function<void(ReportRun&)> body;
  RunEnd::Kind kind;
  int exitCode;
};

TEST(RunEnd, ALayerBelowTheDriverThrowsItsEndAndWritesNothing) {
  const std::vector<RunEndCase> cases = {
      {"a runtime error", [](ReportRun& r) { RuntimeError(r.host.platform, dos_error::kReadFault); },
       RunEnd::Kind::kRuntimeError, 30},
      {"a failed check", [](ReportRun& r) { CheckIo(r.host.platform, dos_error::kAccessDenied); },
       RunEnd::Kind::kRuntimeError, 5},
      {"a fatal error", [](ReportRun& r) { FatalError(r.report, "No file found matching file specification"); },
       RunEnd::Kind::kFatal, 1},
      {"a fatal error in UTF-8", [](ReportRun& r) { FatalErrorUtf8(r.report, "No file found matching \xC3\xA9"); },
       RunEnd::Kind::kFatalUtf8, 1},
      {"a stop by the user", [](ReportRun& r) { EndInterrupted(r.report); }, RunEnd::Kind::kInterrupted, 130},
      {"the end of the run", [](ReportRun&) { EndProgram(0); }, RunEnd::Kind::kDone, 0},
  };
  for (const RunEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    ReportRun run;
    // Text already in the report, so that the check on the output below can tell an untouched
    // report from one to which the layer added a line.
    run.report.Write("open");
    try {
      // Run without Catch, which would play the driver's part and write the line of the end. Here
      // the thrown RunEnd itself is looked at.
      c.body(run);
      ADD_FAILURE() << "the run goes on";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.kind, c.kind);
      EXPECT_EQ(end.exitCode, c.exitCode);
    }
    EXPECT_EQ(run.host.console.output, "open") << "the driver writes the end's line, not the layer";
    EXPECT_EQ(run.host.console.errors, "");
  }
}

TEST(RunEnd, TheRunUnwindsToTheDriverBeforeItsLineIsWritten) {
  ReportRun run;
  struct Held {
    FakeConsole& console;
    // Writes straight to the console while the stack unwinds. If the fatal line were written where
    // the error is raised, "[released]" would stand after it instead of before.
    ~Held() { console.output += "[released]"; }
  };
  const int code = run.Catch([&] {
    const Held held{run.host.console};
    FatalError(run.report, "No file found matching file specification");
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(run.host.console.output, "[released]\a\r\nNo file found matching file specification\r\n\r\n");
}

TEST(RunEnd, ALineThatCannotBeWrittenEndsTheRunAsItsOwnRuntimeError) {
  ReportRun run;
  run.host.console.capacity = 0;  // not one byte of the fatal line fits
  const int code = run.Catch([&] { FatalError(run.report, "No file found matching file specification"); });
  // The failed write replaces the fatal error's own code 1. As standard output takes nothing, the
  // runtime-error line goes to standard error, where it ends in a bare LF, not in the CR LF it has
  // on standard output.
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(
      std::regex_match(run.host.console.errors, std::regex("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
      << run.host.console.errors;
}

}  // namespace
}  // namespace korvan
