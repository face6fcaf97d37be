#include "platform/posix/posix_process.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/cp437.h"

namespace korvan {

PosixProcess::PosixProcess(int argc, char** argv) {
  if (argc > 0 && argv[0]) programPath_ = argv[0];
  for (int i = 1; i < argc; ++i) hostArguments_.emplace_back(argv[i]);
}

std::vector<std::string> PosixProcess::Arguments() {
  std::vector<std::string> out;
  out.reserve(hostArguments_.size());
  for (const std::string& a : hostArguments_) out.push_back(Utf8ToCp437(a));
  return out;
}

bool PosixProcess::IsHostHelpRequest(std::string_view argument) {
  return argument == "-h" || argument == "--help";
}

std::string PosixProcess::HostPathToDos(std::string_view argument) {
  std::string out(argument);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::vector<std::uint8_t> PosixProcess::EnvironmentBlock() {
  return {0, 0, 1, 0, 0};  // TODO: the process environment
}

DosError PosixProcess::RunProgram(std::string_view, std::string_view) {
  return dos_error::kFileNotFound;  // TODO
}

std::uint16_t PosixProcess::ExitStatus() { return exitStatus_; }

void PosixProcess::SwapVectors() {}

void PosixProcess::Exit(int code) { std::exit(code); }

}  // namespace korvan
