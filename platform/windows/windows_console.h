#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace korvan {

// Standard output as the report stream, and the console as screen,
// keyboard and speaker. On a console the report goes through WriteConsoleW;
// to a file or a pipe it is written as UTF-8, byte for byte (binary mode:
// CR LF stays CR LF).
class WindowsConsole final : public Console {
 public:
  WindowsConsole();
  ~WindowsConsole() override;
  DosError Write(std::string_view bytes) override;
  DosError WriteName(std::string_view name, NameEncoding encoding) override;
  DosError Flush() override;
  void WriteErrorLine(std::string_view text) override;
  // The summary goes to a console; no progress line is shown on this host.
  bool ErrorIsTerminal() const override { return errorToConsole_; }
  std::uint64_t Milliseconds() override;
  void ClearScreen() override;
  char ReadKey() override;
  // Ctrl+C at the question ends the program as the system does.
  bool KeyWaitInterrupted() override { return false; }
  void Sound(unsigned hertz) override;
  void Delay(unsigned milliseconds) override;
  void NoSound() override;

 private:
  DosError WriteOut(std::string_view utf8);
  DosError WriteUtf8(std::string_view utf8);
  void* out_;
  bool toConsole_;
  bool errorToConsole_;
  std::string pending_;
  DosError failed_ = 0;
  unsigned tone_ = 0;  // the hertz of the tone that sounds, 0 for none
};

}  // namespace korvan
