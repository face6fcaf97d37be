#include "report/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/cp437.h"
#include "text/fixed_text.h"

namespace korvan {

void Report::Write(std::string_view text) {
  if (capture_ != nullptr) capture_->append(text);
  if (platform_.textSilenced) return;
  CheckIo(platform_, platform_.console.Write(text));
}

void Report::WriteName(std::string_view name, NameEncoding encoding) {
  if (capture_ != nullptr) capture_->append(name);
  if (platform_.textSilenced) return;
  CheckIo(platform_, platform_.console.WriteName(name, encoding));
}

void Report::WriteChar(char c) { Write(std::string_view(&c, 1)); }

void Report::LineEnd() {
  if (platform_.hostConventions) {
    Write(platform_.console.HostLineEnd());
  } else {
    Write("\r\n");
  }
}

void Report::SilenceText() { platform_.textSilenced = true; }

void Report::UseHostConventions() { platform_.hostConventions = !platform_.console.HostLineEnd().empty(); }

void Report::Flush() { CheckIo(platform_, platform_.console.Flush()); }

void Report::Close() { Flush(); }

void EndProgram(Platform& platform, int exitCode) {
  platform.console.ShowStatus({});
  CheckIo(platform, platform.console.Flush());
  platform.process.Exit(exitCode);
  std::abort();  // Exit does not return
}

void EndInterrupted(Report& report) {
  // The line that was open when the user stopped the run ends here.
  report.LineEnd();
  EndProgram(report.platform_, kInterruptedExitCode);
}

namespace {
// A code location in the form SSSS:OOOO: the source file as the segment, the
// line as the offset.
std::uint16_t FileSegment(const char* file) {
  std::uint32_t h = 2166136261u;
  for (const char* p = file; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return static_cast<std::uint16_t>(h ^ (h >> 16));
}

// The end of a run whose reader has gone: nothing more is said.
[[noreturn]] void EndOutputClosed(Platform& platform) {
  platform.console.ShowStatus({});
  platform.process.Exit(kOutputClosedExitCode);
  std::abort();  // Exit does not return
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

}  // namespace

void RuntimeError(Platform& platform, DosError code, CodeLocation where) {
  char line[64];
  platform.console.ShowStatus({});
  std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", static_cast<unsigned>(code % 1000),
                FileSegment(where.file), where.line & 0xFFFF);
  if (platform.hostConventions || platform.textSilenced) {
    platform.console.Flush();  // what the report holds goes out first
    if (platform.console.OutputClosed()) EndOutputClosed(platform);
    WriteHostError(platform, std::string_view(line).substr(0, std::strlen(line) - 2));
    platform.process.Exit(code);
    std::abort();  // Exit does not return
  }
  // What is pending goes out first, then the report of the stop. When standard
  // output itself cannot take it, standard error gets it too.
  if (platform.console.Flush() != dos_error::kNone || platform.console.Write(line) != dos_error::kNone ||
      platform.console.Flush() != dos_error::kNone) {
    platform.console.WriteErrorLine(std::string_view(line).substr(0, std::strlen(line) - 2));
  }
  platform.process.Exit(code);
  std::abort();  // Exit does not return
}

void FatalError(Report& report, std::string_view message) { FatalError(report, message, {}, {}); }

void FatalError(Report& report, std::string_view before, std::string_view name, std::string_view after) {
  // The message as a whole keeps its first 255 characters.
  const std::size_t limit = WorkText::kCapacity;
  before = before.substr(0, limit);
  name = name.substr(0, limit - before.size());
  after = after.substr(0, limit - before.size() - name.size());
  Platform& platform = report.platform_;
  if (platform.hostConventions || platform.textSilenced) {
    // What the report holds goes out first, then the message where it is
    // seen.
    platform.console.Flush();
    WriteHostError(platform, std::string(before) + std::string(name) + std::string(after));
    platform.process.Exit(1);
    std::abort();  // Exit does not return
  }
  report.WriteChar('\a');
  report.Write("\r\n");
  report.Write(before);
  if (!name.empty()) report.WriteName(name);
  report.Write(after);
  report.Write("\r\n");
  report.LineEnd();
  EndProgram(report.platform_, 1);
}

void FatalErrorUtf8(Report& report, std::string_view message) {
  Platform& platform = report.platform_;
  if (!platform.hostConventions) FatalError(report, Utf8ToCp437(message));
  platform.console.Flush();  // what the report holds goes out first
  platform.console.WriteErrorLineUtf8(HostErrorLine(message));
  platform.process.Exit(1);
  std::abort();  // Exit does not return
}

}  // namespace korvan
