/*
 * Converts report text to UTF-8 and gathers it in one buffer, written out when a line ends on a
 * terminal, at 16 KiB, or on Flush. Error lines, screen clearing and key reads bypass that buffer
 * and first remove a shown status line.
 */
#pragma once

#include <string>

#include "platform/platform.h"

namespace korvan {

// Standard output as the report stream (UTF-8 on the host), and the
// controlling terminal as screen, keyboard and speaker.
class PosixConsole final : public Console {
 public:
  PosixConsole();
  ~PosixConsole() override;
  DosError Write(std::string_view bytes) override;
  DosError WriteName(std::string_view name, NameEncoding encoding) override;
  DosError Flush() override;
  void WriteErrorLine(std::string_view text) override;
  void WriteErrorLineUtf8(std::string_view text) override;
  std::string_view HostLineEnd() const override { return "\n"; }
  bool OutputClosed() const override { return outputClosed_; }
  bool ErrorIsTerminal() const override { return errorTerminal_; }
  void ShowStatus(std::string_view text) override;
  std::uint64_t Milliseconds() override;
  void ClearScreen() override;
  // Gives 0 for a cursor key, a non-ASCII character, no terminal or a stop signal;
  // KeyWaitInterrupted tells the last apart.
  char ReadKey() override;
  bool KeyWaitInterrupted() override { return keyWaitInterrupted_; }
  void Sound(unsigned hertz) override;
  void Delay(unsigned milliseconds) override;
  void NoSound() override;

 private:
  DosError WriteOut(std::string_view utf8);
  DosError Appended(bool lineEnded);
  void WriteError(std::string_view bytes);
  void TakeStatusAway();
  bool toTerminal_;
  bool errorTerminal_;
  bool statusShown_ = false;
  bool keyWaitInterrupted_ = false;
  bool outputClosed_ = false;
  std::string pending_;
  // The first failed flush leaves its error here, and later writes return it without output.
  DosError failed_ = 0;
  // Stays open from a successful Sound until NoSound; at -1, Delay returns at once.
  int toneFd_ = -1;
};

}  // namespace korvan
