#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_environment.h"
#include "platform/platform.h"
#include "platform/posix/posix_child.h"

namespace korvan {

class PosixProcess final : public Process {
 public:
  PosixProcess(int argc, char** argv);
  std::vector<std::string> Arguments() override;
  std::vector<std::string> HostArguments() override { return hostArguments_; }
  bool IsHostHelpRequest(std::string_view argument) override;
  std::string HostPathToDos(std::string_view argument) override;
  std::vector<std::uint8_t> EnvironmentBlock() override;
  void SetChildVariable(std::string_view name, std::string_view value) override;
  HostStatus RunProgram(std::string_view program, std::string_view parameters) override;
  std::uint16_t ExitStatus() override;
  // The child ended by SIGINT or SIGQUIT.
  bool LastRunInterrupted() override { return interrupted_; }
  void SwapVectors() override;
  // A POSIX host has no 126-byte command tail: program and parameters may
  // each hold the whole of the longest command.
  std::size_t ProgramLimit() override { return 255; }
  std::size_t ParameterLimit() override { return 255; }
  [[noreturn]] void Exit(int code) override;

 private:
  std::vector<std::string> hostArguments_;
  std::string programPath_;
  std::uint16_t exitStatus_ = 0;
  bool interrupted_ = false;
  // While a child runs: the parent's own SIGINT and SIGQUIT handlers.
  bool swapped_ = false;
  KeyboardSignals savedSignals_;
};

// The host path of the running program, or empty when the host cannot tell.
std::string OwnExecutablePath();
// The directory part of a host path ("." when it has none).
std::string HostDirectoryOf(std::string_view path);
// The directory of the programs that an installed korvan keeps to itself:
// ../libexec/korvan beside its own directory.
std::string PrivateProgramDirectory(std::string_view ownDirectory);
// The command interpreter that stands in for DOS's: korvan-command in the
// private directory, else in the running program's own directory.
std::string DefaultCommandInterpreter();
// The program to start for a name: an absolute path as it is; any other name
// looked up as the interpreter looks up programs, in the private directory,
// the directory of ownPath and the absolute directories of PATH, never in
// the current directory. Nothing when none holds it.
std::optional<std::string> ResolveProgram(std::string_view program, std::string_view ownPath);

// The environment block in the DOS layout from the host's texts NAME=value
// (UTF-8): each text converted to code page 437 and ended by a zero byte, an
// empty text, the count 1 as a 16-bit word, and the program's path. A text
// that is longer than 255 characters, that code page 437 cannot write, or
// that no longer fits, is left out whole, never cut. When the host has no
// COMSPEC, the block begins with COMSPEC= defaultComspec, as DOS's own shell
// always leaves it set.
std::vector<std::uint8_t> BuildEnvironmentBlock(const std::vector<std::string>& hostTexts,
                                                std::string_view defaultComspec, std::string_view programPath);

// The words of a parameter string, split at characters of code 32 or below.
std::vector<std::string> SplitParameters(std::string_view parameters);

}  // namespace korvan
