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
  DosError Flush() override;
  void WriteErrorLine(std::string_view text) override;
  void ClearScreen() override;
  char ReadKey() override;
  void Sound(unsigned hertz) override;
  void Delay(unsigned milliseconds) override;
  void NoSound() override;

 private:
  DosError WriteOut(std::string_view utf8);
  bool toTerminal_;
  std::string pending_;
  DosError failed_ = 0;
  int toneFd_ = -1;
};

}  // namespace korvan
