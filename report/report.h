// The report on standard output, and the ways a run stops: the runtime error
// report for a failed operation that no message foresees, and the fatal error
// report for one that has its message.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvan {

class Report;

// The ends of a run. The lower layers never end the process: they throw a
// RunEnd, which unwinds to the driver; the driver writes its line and ends
// the run, in every host and in the fake alike.
struct RunEnd {
  enum class Kind {
    kRuntimeError,  // "Runtime error NNN at SSSS:OOOO.", code as exit code
    kFatal,         // a message framed by the bell and line ends, exit code 1
    kFatalUtf8,     // the same for a UTF-8 message (long-name mode's names)
    kInterrupted,   // the user stopped the run: kInterruptedExitCode
    kDone,          // the run is over with exitCode, its report sent out
  };
  Kind kind = Kind::kDone;
  int exitCode = 0;
  DosError code = dos_error::kNone;  // kRuntimeError's number
  const char* file = "";             // kRuntimeError's place
  unsigned line = 0;
  // kFatal's words: a name (a path) between two texts; kFatalUtf8's message
  // in before alone. Shared, so that the end is copied without a throw.
  struct Words {
    std::string before, name, after;
  };
  std::shared_ptr<const Words> words;
};

// Ends the run with the fatal error report: the message framed by the bell and
// line ends, and exit code 1: a fatal failure is no success. Under the host's
// conventions the message goes to standard error as one line, "korvan: "
// before it, with no bell.
[[noreturn]] void FatalError(Report& report, std::string_view message);
// The same for a message that holds a name (a path) between two texts.
[[noreturn]] void FatalError(Report& report, std::string_view before, std::string_view name, std::string_view after);
// The same for a message that is UTF-8 (long-name mode's names, shown with
// their glyphs and escapes already): on standard error it stays UTF-8 where
// the host's messages are; elsewhere its code page 437 form is reported.
[[noreturn]] void FatalErrorUtf8(Report& report, std::string_view message);

// The exit code of a run that the user stopped (Ctrl-C and its like), as a
// shell gives for a program ended by an interrupt.
inline constexpr int kInterruptedExitCode = 130;

// Ends a run that the user stopped: what was reported so far goes out, the
// open line ends, and nothing more is done.
[[noreturn]] void EndInterrupted(Report& report);

// The exit code of a run whose standard output was closed by its reader
// (korvan -l -t x.zip | head): the one a shell gives for a program ended by
// SIGPIPE, as the host's own tools are.
inline constexpr int kOutputClosedExitCode = 141;

// The report stream on standard output. Every line end is CR LF, unless the
// report keeps the host's conventions. A write that fails stops the run with
// the runtime error report; since standard output may hold writes back, Flush
// before each action that the report tells of, so that the run stops before
// the action.
class Report {
 public:
  explicit Report(Platform& platform) : platform_(platform) {}
  // From now on the run talks as the host's own tools do, when the host has
  // conventions of its own (Console::HostLineEnd): lines end the host's way,
  // fatal errors and runtime errors go to standard error, and a closed
  // standard output ends the run quietly with kOutputClosedExitCode. Long-name
  // mode's way; DOS mode never calls it.
  void UseHostConventions();
  // From now on nothing of the text report is written: another form of the
  // report takes its place on standard output. Fatal errors and runtime
  // errors go to standard error, "korvan: " before them.
  void SilenceText();
  // While words is set, every text and name written is kept in it too, as
  // given (line ends included), even when the text is silenced.
  void Capture(std::string* words) { capture_ = words; }
  // The report's own bytes, written as they are (line ends, the bell).
  void Write(std::string_view text);
  // A name from an archive or from the host: its control bytes are written
  // as the glyphs a DOS screen shows for them, never acted on.
  void WriteName(std::string_view name, NameEncoding encoding = NameEncoding::kCp437);
  void WriteChar(char c);
  void LineEnd();
  // Sends everything reported so far on to standard output: before each
  // erase, each mark, each run of the archiver and each question.
  void Flush();
  // Sends everything written on to standard output.
  void Close();

 private:
  Platform& platform_;
  std::string* capture_ = nullptr;
};

// Where in the program a runtime error arose: the place shown in its report.
struct CodeLocation {
  const char* file;
  unsigned line;
  static constexpr CodeLocation Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

// Ends the run with exitCode: everything written to the report reaches
// standard output first. A report that cannot be written out ends it with the
// runtime error report and 101.
[[noreturn]] void EndProgram(int exitCode);

// Ends the run on a failed operation where no message is foreseen: "Runtime
// error NNN at SSSS:OOOO." on standard output and the error number as exit
// code.
// When standard output cannot take that line, it goes to standard error as
// well. Under the host's conventions the line goes to standard error alone,
// "korvan: " before it; and a failure that is a closed standard output ends
// the run quietly with kOutputClosedExitCode.
[[noreturn]] void RuntimeError(Platform& platform, DosError code, CodeLocation where = CodeLocation::Here());

// Stops the run with the runtime error report unless code is 0.
inline void CheckIo(Platform& platform, DosError code, CodeLocation where = CodeLocation::Here()) {
  if (code != dos_error::kNone) RuntimeError(platform, code, where);
}
inline void CheckIo(Platform& platform, const HostStatus& status, CodeLocation where = CodeLocation::Here()) {
  CheckIo(platform, status.code(), where);
}

}  // namespace korvan
