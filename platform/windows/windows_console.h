#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  // The summary and the progress line go to a console.
  bool ErrorIsTerminal() const override { return errorToConsole_; }
  // The progress line on one row of the console that standard error writes
  // to; taken away before the report writes there.
  void ShowStatus(std::string_view text) override;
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
  void TakeStatusAway();
  void WriteErrorWide(std::wstring_view text);
  void* out_;
  bool toConsole_;
  bool errorToConsole_;
  std::string pending_;
  DosError failed_ = 0;
  unsigned tone_ = 0;            // the hertz of the tone that sounds, 0 for none
  std::size_t statusWidth_ = 0;  // the characters of the progress line shown, 0 for none
};

// The progress line as it is written over the former one of formerWidth
// characters on a console row of columns: from the row's start, cut to one
// character less than the row (a full row would wrap), and blanks over what
// is left of the former line. shownWidth gets its length.
std::wstring StatusLineOf(std::string_view utf8, std::size_t columns, std::size_t formerWidth, std::size_t& shownWidth);

}  // namespace korvan
