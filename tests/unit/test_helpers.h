// Shared helpers for the tests that drive the program against the fake host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/run_state.h"
#include "platform/fake/fake_platform.h"
#include "zip_fixtures.h"

namespace korvan::testing {

// The date and time of the files beside an archive and of its entries, and
// the archive's own.
inline constexpr DosDateTime kStamp{0x4000, 0x54C7};
inline constexpr DosDateTime kArchiveStamp{0x3A46, 0x4EA6};

// A stored archive of these members (names as raw bytes), all with one date
// and time, with a complete central directory and end record.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& members, DosDateTime dt = kStamp) {
  ZipBuilder zip;
  for (const auto& [name, data] : members) zip.Add(name, data, dt.date, dt.time);
  return zip.Finish();
}

// A DOS environment block of one text, then the program's path.
inline std::vector<std::uint8_t> EnvironmentWith(std::string_view text) {
  std::vector<std::uint8_t> block(text.begin(), text.end());
  block.push_back(0);
  for (std::uint8_t b : {0, 1, 0}) block.push_back(b);
  for (char c : std::string_view("C:\\KORVAN.EXE")) block.push_back(static_cast<std::uint8_t>(c));
  block.push_back(0);
  return block;
}

inline std::vector<std::uint8_t> EnvironmentWithComspec() { return EnvironmentWith("COMSPEC=C:\\COMMAND.COM"); }

// A fake host and a run state over it.
struct FakeRun {
  FakeHost host;
  std::unique_ptr<RunState> state = std::make_unique<RunState>(host.platform);

  // Runs body; gives the exit code when it ended the program, or -1.
  int Catch(const std::function<void()>& body) { return CatchExit(host.platform, body); }
  int RunWith(std::vector<std::string> args) {
    host.process.arguments = std::move(args);
    return Catch([&] { RunKorvan(*state); });
  }
  const std::string& Output() const { return host.console.output; }
};

}  // namespace korvan::testing
