/*
 * Gives the program its arguments and environment in DOS form and starts child programs for it on
 * a POSIX host. Texts are UTF-8 on the host's side and code page 437 on the DOS side, so they are
 * converted wherever they cross. A run resolves the name to a path, splits the parameters into
 * words, spawns the child and waits for it; the outcome stays in exitStatus_ and interrupted_
 * until the next run. RunProgram does not touch the parent's keyboard signals itself: that is left
 * to SwapVectors.
 */
#include "platform/posix/posix_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "dos/dos_names.h"
#include "platform/posix/posix_child.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_program_search.h"
#include "text/cp437.h"

extern char** environ;

namespace korvan {
namespace {

// Converts a host text to code page 437 only when every character has its
// place there; a text that would change on the way is no text for DOS.
bool ToCp437Exactly(std::string_view utf8, std::string& cp437) {
  bool ok = true;
  cp437 = Utf8ToCp437(utf8, &ok);
  return ok;
}

// The low byte holds the exit code or the signal number, and 0x100 marks a signal: exit code 3
// gives 0x0003, an end by SIGKILL (9) gives 0x0109. 0xFFFF stands for an end that was neither.
std::uint16_t ExitStatusOf(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint16_t>(WEXITSTATUS(status) & 0xFF);
  if (WIFSIGNALED(status)) return static_cast<std::uint16_t>(0x100 | (WTERMSIG(status) & 0xFF));
  return 0xFFFF;
}

}  // namespace

std::string OwnExecutablePath() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // With a size of 0 this call only fails and stores the size needed, which counts the closing
  // zero byte; that is why raw is cut to its text length afterwards.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return {};
  raw.resize(std::char_traits<char>::length(raw.c_str()));
  char resolved[PATH_MAX];
  return realpath(raw.c_str(), resolved) ? std::string(resolved) : raw;
#else
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
#endif
}

std::string HostDirectoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string PrivateProgramDirectory(std::string_view ownDirectory) {
  // The ".." is resolved in the text alone, without looking at the disk: "/usr/local/bin" gives
  // "/usr/local/libexec/korvan".
  return std::filesystem::path(std::string(ownDirectory) + "/../libexec/korvan").lexically_normal().string();
}

std::string DefaultCommandInterpreter() {
  std::string own = OwnExecutablePath();
  if (own.empty()) return {};
  std::string directory = HostDirectoryOf(own);
  std::string installed = PrivateProgramDirectory(directory) + "/korvan-command";
  if (IsExecutableFile(installed)) return installed;
  // Returned without a check, so a path from here does not prove that the file exists.
  return directory + "/korvan-command";
}

std::optional<std::string> ResolveProgram(std::string_view program, std::string_view ownPath) {
  // An absolute path is not looked up either; if nothing is there, the spawn reports it.
  if (!program.empty() && program[0] == '/') return std::string(program);
  std::vector<std::string> directories;
  if (!ownPath.empty()) {
    std::string own = HostDirectoryOf(ownPath);
    directories.push_back(PrivateProgramDirectory(own));
    directories.push_back(own);
  }
  for (std::string& directory : AbsolutePathDirectories()) directories.push_back(std::move(directory));
  return FindProgramIn(directories, program);
}

std::vector<std::uint8_t> BuildEnvironmentBlock(const std::vector<std::string>& hostTexts,
                                                std::string_view defaultComspec, std::string_view programPath) {
  std::vector<std::string> texts;
  bool hasComspec = false;
  // A pass of its own, because the default has to go in ahead of the host's texts.
  for (const std::string& host : hostTexts) {
    // A COMSPEC that cannot be written here is not replaced by another one.
    if (host.rfind("COMSPEC=", 0) == 0) hasComspec = true;
  }
  std::string cp437;
  if (!hasComspec && !defaultComspec.empty() && ToCp437Exactly("COMSPEC=" + std::string(defaultComspec), cp437) &&
      cp437.size() <= kLongestEnvironmentText) {
    texts.push_back(cp437);
  }
  for (const std::string& host : hostTexts) {
    std::size_t equals = host.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    // The length is taken after the conversion: an é is two bytes in UTF-8 but one in code page
    // 437.
    if (!ToCp437Exactly(host, cp437) || cp437.size() > kLongestEnvironmentText) continue;
    texts.push_back(cp437);
  }

  std::string path;
  // The conversion fills path even when it fails, so the inexact text must be cleared.
  if (!ToCp437Exactly(programPath, path)) path.clear();
  return PackEnvironmentBlock(texts, path);
}

// Quotes have no meaning here: "a b" in quotes still becomes two words, each keeping its quote.
std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> words;
  std::string word;
  for (char c : parameters) {
    // Without the cast, code page 437 characters above 127 would be negative where char is signed,
    // and would split words.
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

PosixProcess::PosixProcess(int argc, char** argv) {
  programPath_ = OwnExecutablePath();
  // This fallback serves the environment block only. RunProgram asks OwnExecutablePath again,
  // since an argv[0] without a slash would make HostDirectoryOf answer ".", the current directory.
  if (programPath_.empty() && argc > 0 && argv[0]) programPath_ = argv[0];
  for (int i = 1; i < argc; ++i) hostArguments_.emplace_back(argv[i]);
}

std::vector<std::string> PosixProcess::Arguments() {
  std::vector<std::string> out;
  out.reserve(hostArguments_.size());
  for (const std::string& a : hostArguments_) out.push_back(Utf8ToCp437(a));
  return out;
}

bool PosixProcess::IsHostHelpRequest(std::string_view argument) { return argument == "-h" || argument == "--help"; }

std::string PosixProcess::HostPathToDos(std::string_view argument) { return WithDosSeparators(argument); }

std::vector<std::uint8_t> PosixProcess::EnvironmentBlock() {
  std::vector<std::string> texts;
  // Read afresh on each call, so variables changed by SetChildVariable show up here too.
  for (char** entry = environ; entry && *entry; ++entry) texts.emplace_back(*entry);
  return BuildEnvironmentBlock(texts, DefaultCommandInterpreter(), programPath_);
}

// The children inherit this process's environment, so the variable is set
// here, in the host's own form.
void PosixProcess::SetChildVariable(std::string_view name, std::string_view value) {
  const std::string hostName = Cp437ToUtf8(name);
  // An empty value removes the variable, as SET NAME= does under DOS.
  if (value.empty()) {
    unsetenv(hostName.c_str());
  } else {
    setenv(hostName.c_str(), Cp437ToUtf8(value).c_str(), 1);
  }
}

HostStatus PosixProcess::RunProgram(std::string_view program, std::string_view parameters) {
  interrupted_ = false;
  // A zero byte would end the path early and name another file.
  if (program.find('\0') != std::string_view::npos) return dos_error::kFileNotFound;
  // A program named without an absolute path is never taken from the
  // current directory.
  std::optional<std::string> path = ResolveProgram(Cp437ToUtf8(program), OwnExecutablePath());
  if (!path) return dos_error::kFileNotFound;
  std::vector<std::string> arguments{*path};
  for (const std::string& word : SplitParameters(parameters)) arguments.push_back(Cp437ToUtf8(word));
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which must not grow or change from here
  // until the spawn.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child starts with the default handling of the signals that the
  // parent ignores: SIGPIPE always, SIGINT and SIGQUIT while it runs.
  pid_t child = 0;
  if (int spawned = SpawnChild(arguments[0].c_str(), argv.data(), nullptr, child); spawned != 0) {
    return StatusOfErrno(spawned, ErrnoUse::kSpawn);
  }
  int status = 0;
  // A child whose end could not be learned did not end well.
  const bool ended = WaitForChild(child, status);
  exitStatus_ = ended ? ExitStatusOf(status) : 0xFFFF;
  interrupted_ = ended && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT);
  // Success means only that the child was started; how it ended is told by ExitStatus and
  // LastRunInterrupted.
  return dos_error::kNone;
}

std::uint16_t PosixProcess::ExitStatus() { return exitStatus_; }

void PosixProcess::SwapVectors() {
  // Calls work in pairs: the first saves the handlers and ignores the signals, the second restores
  // them.
  if (!swapped_) {
    IgnoreKeyboardSignals(savedSignals_);
    swapped_ = true;
  } else {
    RestoreKeyboardSignals(savedSignals_);
    swapped_ = false;
  }
}

void PosixProcess::Exit(int code) { std::exit(code); }

}  // namespace korvan
