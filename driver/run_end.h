// The one place where a run ends. Every layer below the driver ends a run by
// throwing a RunEnd (platform/report.h); it unwinds to the driver's top, which
// writes the end's line and calls the host's Exit: in production and in the
// fake alike, so that a test unwinds just as the program does.
#pragma once

#include <utility>

#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

// Writes what end asks for (the runtime error or fatal line, the interrupted
// run's open line, the report's last bytes) and ends the run through the
// host's Exit. A write that fails on the way ends the run in its turn, as the
// runtime error of that write.
[[noreturn]] void FinishRun(Platform& platform, RunEnd end);

// Runs body; a RunEnd out of it ends the run through FinishRun.
template <typename Body>
void RunToEnd(Platform& platform, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const RunEnd& end) {
    FinishRun(platform, end);
  }
}

}  // namespace korvan
