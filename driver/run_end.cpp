#include "driver/run_end.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "text/cp437.h"
#include "text/fixed_text.h"

namespace korvan {

namespace {

// A code location in the form SSSS:OOOO: the source file as the segment, the
// line as the offset.
std::uint16_t FileSegment(const char* file) {
  std::uint32_t h = 2166136261u;
  for (const char* p = file; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return static_cast<std::uint16_t>(h ^ (h >> 16));
}

[[noreturn]] void Exit(Platform& platform, int code) {
  platform.process.Exit(code);
  std::abort();  // Exit does not return
}

// The end of a run whose reader has gone: nothing more is said.
[[noreturn]] void EndOutputClosed(Platform& platform) {
  platform.console.ShowStatus({});
  Exit(platform, kOutputClosedExitCode);
}

// Everything written to the report reaches standard output, then the run
// ends with exitCode.
[[noreturn]] void EndWithCode(Platform& platform, int exitCode) {
  platform.console.ShowStatus({});
  CheckIo(platform, platform.console.Flush());
  Exit(platform, exitCode);
}

// A message of the run on standard error, as the host's own tools write one:
// the program's name first, no control byte.
std::string HostErrorLine(std::string_view message) {
  std::string line = "korvan: ";
  for (char c : message) {
    const auto b = static_cast<unsigned char>(c);
    line += (b < 0x20 || b == 0x7F) ? '?' : c;
  }
  return line;
}

void WriteHostError(Platform& platform, std::string_view message) {
  platform.console.WriteErrorLine(HostErrorLine(message));
}

[[noreturn]] void EndWithRuntimeError(Platform& platform, const RunEnd& end) {
  char line[64];
  platform.console.ShowStatus({});
  std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", static_cast<unsigned>(end.code % 1000),
                FileSegment(end.file), end.line & 0xFFFF);
  if (platform.hostConventions || platform.textSilenced) {
    platform.console.Flush();  // what the report holds goes out first
    if (platform.console.OutputClosed()) EndOutputClosed(platform);
    WriteHostError(platform, std::string_view(line).substr(0, std::strlen(line) - 2));
    Exit(platform, end.code);
  }
  // What is pending goes out first, then the report of the stop. When standard
  // output itself cannot take it, standard error gets it too.
  if (platform.console.Flush() != dos_error::kNone || platform.console.Write(line) != dos_error::kNone ||
      platform.console.Flush() != dos_error::kNone) {
    platform.console.WriteErrorLine(std::string_view(line).substr(0, std::strlen(line) - 2));
  }
  Exit(platform, end.code);
}

[[noreturn]] void EndWithFatalError(Platform& platform, std::string_view before, std::string_view name,
                                    std::string_view after) {
  // The message as a whole keeps its first 255 characters.
  const std::size_t limit = WorkText::kCapacity;
  before = before.substr(0, limit);
  name = name.substr(0, limit - before.size());
  after = after.substr(0, limit - before.size() - name.size());
  if (platform.hostConventions || platform.textSilenced) {
    // What the report holds goes out first, then the message where it is
    // seen.
    platform.console.Flush();
    WriteHostError(platform, std::string(before) + std::string(name) + std::string(after));
    Exit(platform, 1);
  }
  Report report(platform);
  report.WriteChar('\a');
  report.Write("\r\n");
  report.Write(before);
  if (!name.empty()) report.WriteName(name);
  report.Write(after);
  report.Write("\r\n");
  report.LineEnd();
  EndWithCode(platform, 1);
}

[[noreturn]] void EndWithFatalErrorUtf8(Platform& platform, const std::string& message) {
  if (!platform.hostConventions) EndWithFatalError(platform, Utf8ToCp437(message), {}, {});
  platform.console.Flush();  // what the report holds goes out first
  platform.console.WriteErrorLineUtf8(HostErrorLine(message));
  Exit(platform, 1);
}

[[noreturn]] void EndBy(Platform& platform, const RunEnd& end) {
  switch (end.kind) {
    case RunEnd::Kind::kRuntimeError:
      EndWithRuntimeError(platform, end);
    case RunEnd::Kind::kFatal:
      EndWithFatalError(platform, end.words->before, end.words->name, end.words->after);
    case RunEnd::Kind::kFatalUtf8:
      EndWithFatalErrorUtf8(platform, end.words->before);
    case RunEnd::Kind::kInterrupted: {
      // The line that was open when the user stopped the run ends here.
      Report(platform).LineEnd();
      EndWithCode(platform, kInterruptedExitCode);
    }
    case RunEnd::Kind::kDone:
      break;
  }
  EndWithCode(platform, end.exitCode);
}

}  // namespace

void FinishRun(Platform& platform, RunEnd end) {
  for (;;) {
    try {
      EndBy(platform, end);
    } catch (const RunEnd& next) {
      end = next;  // a write on the way failed: that failure ends the run
    }
  }
}

}  // namespace korvan
