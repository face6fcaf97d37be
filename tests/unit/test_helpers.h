// Shared helpers for tests that run Parts against the fake host.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "driver/run_state.h"
#include "platform/fake/fake_platform.h"

namespace korvan::testing {

// A fake host and a run state over it.
struct FakeRun {
  FakeHost host;
  std::unique_ptr<RunState> state = std::make_unique<RunState>(host.platform);

  // Runs body; gives the exit code when it ended the program, or -1.
  int Catch(const std::function<void()>& body) {
    try {
      body();
    } catch (const FakeExit& e) {
      return e.code;
    }
    return -1;
  }
  int RunWith(std::vector<std::string> args) {
    host.process.arguments = std::move(args);
    return Catch([&] { RunKorvan(*state); });
  }
  const std::string& Output() const { return host.console.output; }
};

}  // namespace korvan::testing
