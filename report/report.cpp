/*
 * Passes report text to the console and turns the ways of ending a run into a thrown RunEnd. Text
 * goes into the capture string first, when one is set, then to the console unless the platform is
 * silenced; a failed write or flush leaves through CheckIo and RuntimeError. The silence and
 * host-convention flags live in the Platform, so Reports over one Platform share them, while the
 * capture string belongs to a single Report.
 */
#include "report/report.h"

#include <memory>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "platform/platform.h"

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

// An empty host line end leaves the flag false, so LineEnd keeps writing CR LF.
void Report::UseHostConventions() { platform_.hostConventions = !platform_.console.HostLineEnd().empty(); }

void Report::Flush() { CheckIo(platform_, platform_.console.Flush()); }

void Report::Close() { Flush(); }

namespace {
RunEnd Ending(RunEnd::Kind kind, int exitCode) {
  RunEnd end;
  end.kind = kind;
  end.exitCode = exitCode;
  return end;
}
}  // namespace

void EndProgram(int exitCode) { throw Ending(RunEnd::Kind::kDone, exitCode); }

void EndInterrupted(Report& /*report*/) { throw Ending(RunEnd::Kind::kInterrupted, kInterruptedExitCode); }

void RuntimeError(Platform& /*platform*/, DosError code, CodeLocation where) {
  RunEnd end = Ending(RunEnd::Kind::kRuntimeError, code);
  end.code = code;
  end.file = where.file;
  end.line = where.line;
  throw RunEnd(end);
}

void FatalError(Report& report, std::string_view message) { FatalError(report, message, {}, {}); }

void FatalError(Report& /*report*/, std::string_view before, std::string_view name, std::string_view after) {
  RunEnd end = Ending(RunEnd::Kind::kFatal, 1);
  // The words are copied into strings, since the views may point at locals that unwinding destroys
  // before the RunEnd is read.
  end.words =
      std::make_shared<const RunEnd::Words>(RunEnd::Words{std::string(before), std::string(name), std::string(after)});
  throw RunEnd(end);
}

void FatalErrorUtf8(Report& /*report*/, std::string_view message) {
  RunEnd end = Ending(RunEnd::Kind::kFatalUtf8, 1);
  end.words = std::make_shared<const RunEnd::Words>(RunEnd::Words{std::string(message), {}, {}});
  throw RunEnd(end);
}

}  // namespace korvan
