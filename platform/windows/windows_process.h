#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_environment.h"
#include "platform/platform.h"

namespace korvan {

class WindowsProcess final : public Process {
 public:
  WindowsProcess();
  std::vector<std::string> Arguments() override;
  // The arguments in UTF-8, for long-name mode.
  std::vector<std::string> HostArguments() override;
  // "/?" is the Windows way of asking for help, which DOS shares.
  bool IsHostHelpRequest(std::string_view) override { return false; }
  std::string HostPathToDos(std::string_view argument) override;
  std::vector<std::uint8_t> EnvironmentBlock() override;
  void SetChildVariable(std::string_view name, std::string_view value) override;
  HostStatus RunProgram(std::string_view program, std::string_view parameters) override;
  std::string ProgramInCurrentDirectory(std::string_view commandName) override;
  std::uint16_t ExitStatus() override { return exitStatus_; }
  // The child ended by Ctrl+C or Ctrl+Break.
  bool LastRunInterrupted() override { return interrupted_; }
  void SwapVectors() override;
  // Windows has no 126-byte command tail: program and parameters may each
  // hold the whole of the longest command.
  std::size_t ProgramLimit() override { return 255; }
  std::size_t ParameterLimit() override { return 255; }
  [[noreturn]] void Exit(int code) override;

 private:
  std::vector<std::wstring> hostArguments_;
  std::wstring programPath_;
  std::uint16_t exitStatus_ = 0;
  bool interrupted_ = false;
  bool swapped_ = false;
};

// The environment block in the DOS layout from the host's texts NAME=value:
// each name in upper case, as DOS keeps names (Windows keeps "ComSpec"),
// each text in code page 437 ended by a zero byte, an empty text, the count
// 1 as a 16-bit word, and the program's path. The "=C:" texts, with which
// Windows keeps the current directory of each drive, are no variables and
// are left out; so is, whole, a text longer than 255 characters, one that
// code page 437 cannot write, or one that no longer fits. When the host has
// no COMSPEC, the block begins with COMSPEC= defaultComspec.
std::vector<std::uint8_t> BuildWindowsEnvironmentBlock(const std::vector<std::wstring>& hostTexts,
                                                       std::wstring_view defaultComspec, std::wstring_view programPath);

// The environment of a child: the host's texts, with the program's own
// directory first on PATH (where the archiver stand-in lies beside it) and
// NoDefaultCurrentDirectoryInExePath set, so that a program is not looked
// for in the current directory first. In Windows order: sorted by name
// without regard to case, as a block of texts each ended by a zero, and a
// zero after the last.
std::wstring ChildEnvironment(const std::vector<std::wstring>& hostTexts, std::wstring_view ownDirectory);

// The command line of a child: the program's path in quotes, then the
// parameter string, with a blank between them unless it begins with one.
// False when the path holds a quote, which no command line can pass.
bool ChildCommandLine(std::wstring_view program, std::wstring_view parameters, std::wstring& commandLine);

// The exit status of a child's exit code: codes 0 to 255 as they are;
// a larger one (an exception code, or a program ended from outside) is an
// abnormal end, 1 in the high byte.
std::uint16_t ExitStatusOfExitCode(unsigned long code);

// The host's environment texts, from GetEnvironmentStringsW.
std::vector<std::wstring> HostEnvironmentTexts();

// The file names in a directory listing that the command interpreter would
// run for the command name: the name with .COM, .EXE, .BAT, .CMD or an
// extension of PATHEXT, in any case. Gives the first such long name (or
// short name), or empty.
std::wstring ProgramAmong(const std::vector<std::wstring>& names, std::wstring_view commandName,
                          std::wstring_view pathExt);

}  // namespace korvan
