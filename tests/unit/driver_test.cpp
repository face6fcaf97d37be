#include <gtest/gtest.h>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::FakeRun;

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

}  // namespace
}  // namespace korvan
