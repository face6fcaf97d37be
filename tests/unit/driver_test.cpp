#include <gtest/gtest.h>

#include <regex>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::FakeRun;

TEST(FatalError, BellMessageLineEndsAndExitCodeOne) {
  FakeRun run;
  run.state->report.Write("before");
  int code = run.Catch([&] { FatalError(*run.state, "No file found matching file specification"); });
  EXPECT_EQ(code, 1) << "a fatal failure is no success";
  EXPECT_EQ(run.host.console.flushed, "before\a\r\nNo file found matching file specification\r\n\r\n");
  EXPECT_EQ(run.host.console.events, "") << "no tone after a fatal error";
}

TEST(FatalError, LongMessageIsCutTo255) {
  FakeRun run;
  run.Catch([&] { FatalError(*run.state, std::string(300, 'm')); });
  EXPECT_EQ(run.host.console.flushed, "\a\r\n" + std::string(255, 'm') + "\r\n\r\n");
}

TEST(AnnounceDone, MessageBetweenLineEndsThenTone) {
  FakeRun run;
  AnnounceDone(*run.state, "Processing done.");
  EXPECT_EQ(run.Output(), "\r\nProcessing done.\r\n\r\n");
  EXPECT_EQ(run.host.console.events, "[sound 560][delay 50][nosound]");
}

TEST(Report, RightAlignedWrite) {
  FakeRun run;
  run.state->report.WriteRight("ab", 5);
  run.state->report.WriteRight("abcdef", 3);
  run.state->report.WriteRight("x", 1);
  EXPECT_EQ(run.Output(), "   ababcdefx");
}

TEST(RuntimeError, ReportsNumberLocationAndExitCode) {
  FakeRun run;
  run.state->report.Write("line open");
  int code = run.Catch([&] { RuntimeError(run.host.platform, 5); });
  EXPECT_EQ(code, 5);
  const std::string& out = run.host.console.flushed;
  EXPECT_TRUE(std::regex_match(out, std::regex("line openRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << out;
}

TEST(RuntimeError, AFullReportStopsWith101) {
  FakeRun run;
  run.host.console.capacity = 10;
  int code = run.Catch([&] {
    run.state->report.Write("0123456789");
    run.state->report.Write("x");
  });
  EXPECT_EQ(code, 101);
}

TEST(RuntimeError, AHeldBackReportThatCannotBeWrittenEndsWith101) {
  FakeRun run;
  run.host.console.failFlush = true;
  EXPECT_EQ(run.RunWith({"?"}), 101) << "the usage screen could not reach standard output";
}

}  // namespace
}  // namespace korvan
