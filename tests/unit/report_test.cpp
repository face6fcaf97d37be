// The report stream and the stops of a run, against the fake host.
#include "platform/report.h"

#include <gtest/gtest.h>

#include <regex>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::CatchExit;

// A report over a fake host.
struct ReportRun {
  FakeHost host;
  // The host must be declared before the report: members are built in order, and the report is
  // given the host's platform.
  Report report{host.platform};

  int Catch(const std::function<void()>& body) { return CatchExit(body); }
  const std::string& Output() const { return host.console.output; }
};

TEST(FatalError, BellMessageLineEndsAndExitCodeOne) {
  ReportRun run;
  run.report.Write("before");
  int code = run.Catch([&] { FatalError(run.report, "No file found matching file specification"); });
  EXPECT_EQ(code, 1) << "a fatal failure is no success";
  // The text written earlier is in the flushed output too, so the stop also delivers what was
  // still waiting.
  EXPECT_EQ(run.host.console.flushed, "before\a\r\nNo file found matching file specification\r\n\r\n");
  EXPECT_EQ(run.host.console.events, "") << "no tone after a fatal error";
}

TEST(FatalError, LongMessageIsCutTo255) {
  ReportRun run;
  run.Catch([&] { FatalError(run.report, std::string(300, 'm')); });
  // Only the message counts towards the 255 characters; the bell and the line ends come on top of
  // them.
  EXPECT_EQ(run.host.console.flushed, "\a\r\n" + std::string(255, 'm') + "\r\n\r\n");
}

TEST(Report, RightAlignedWrite) {
  ReportRun run;
  run.report.WriteRight("ab", 5);
  run.report.WriteRight("abcdef", 3);
  run.report.WriteRight("x", 1);
  // Three blanks fill "ab" up to width 5, while "abcdef" is wider than its field of 3 and still
  // comes out whole.
  EXPECT_EQ(run.Output(), "   ababcdefx");
}

TEST(RuntimeError, ReportsNumberLocationAndExitCode) {
  ReportRun run;
  run.report.Write("line open");
  int code = run.Catch([&] { RuntimeError(run.host.platform, 5); });
  EXPECT_EQ(code, 5);
  const std::string& out = run.host.console.flushed;
  // The error text follows the open line directly, without a line end before it. The address is
  // matched by form, as four hex digits on each side.
  EXPECT_TRUE(std::regex_match(out, std::regex("line openRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))) << out;
}

TEST(RuntimeError, AFullReportStopsWith101) {
  ReportRun run;
  run.host.console.capacity = 10;
  // Ten characters equal the capacity exactly, so the one in the second write is the first without
  // room.
  int code = run.Catch([&] {
    run.report.Write("0123456789");
    run.report.Write("x");
  });
  EXPECT_EQ(code, 101);
}

}  // namespace
}  // namespace korvan
