// The report on standard output, and the ways a run stops: the runtime error
// report for a failed operation that no message foresees, and the fatal error
// report for one that has its message.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace korvan {

class Report;

// Writes the message framed by the bell and line ends and ends the run with
// exit code 1: a fatal failure is no success.
[[noreturn]] void FatalError(Report& report, std::string_view message);

// The report stream on standard output. Every line end is CR LF. A write that
// fails stops the run with the runtime error report.
class Report {
 public:
  explicit Report(Platform& platform) : platform_(platform) {}
  void Write(std::string_view text);
  void WriteChar(char c);
  // Text that is UTF-8 already: long-name mode's names.
  void WriteUtf8(std::string_view text);
  // Blanks before the text to fill width; a width not above its length
  // writes the text alone.
  void WriteRight(std::string_view text, std::size_t width);
  void LineEnd();
  // Sends everything written on to standard output.
  void Close();

 private:
  friend void FatalError(Report& report, std::string_view message);  // ends the run through the platform

  Platform& platform_;
};

// Where in the program a runtime error arose: the place shown in its report.
struct CodeLocation {
  const char* file;
  unsigned line;
  static constexpr CodeLocation Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

// Ends the program: everything written to the report reaches standard output
// first. A report that cannot be written out ends it with 101.
[[noreturn]] void EndProgram(Platform& platform, int exitCode);

// The stop on a failed operation where no message is foreseen: "Runtime error
// NNN at SSSS:OOOO." on standard output and the error number as exit code.
[[noreturn]] void RuntimeError(Platform& platform, DosError code, CodeLocation where = CodeLocation::Here());

// Stops the run with the runtime error report unless code is 0.
inline void CheckIo(Platform& platform, DosError code, CodeLocation where = CodeLocation::Here()) {
  if (code != dos_error::kNone) RuntimeError(platform, code, where);
}

}  // namespace korvan
