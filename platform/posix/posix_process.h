#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvan {

class PosixProcess final : public Process {
 public:
  PosixProcess(int argc, char** argv);
  std::vector<std::string> Arguments() override;
  bool IsHostHelpRequest(std::string_view argument) override;
  std::string HostPathToDos(std::string_view argument) override;
  std::vector<std::uint8_t> EnvironmentBlock() override;
  DosError RunProgram(std::string_view program, std::string_view parameters) override;
  std::uint16_t ExitStatus() override;
  void SwapVectors() override;
  [[noreturn]] void Exit(int code) override;

 private:
  std::vector<std::string> hostArguments_;
  std::string programPath_;
  std::uint16_t exitStatus_ = 0;
};

}  // namespace korvan
