// korvan-command: the stand-in for the command interpreter that COMSPEC names.
//
//   korvan-command /C PROGRAM ARGUMENTS... [>NUL | > FILE | >> FILE | < FILE]...
//       runs one program with its arguments and the redirections at the end
//       of the line; NUL is the null device. Its exit status is the
//       program's.
//   korvan-command
//       reads command lines from standard input and runs each, until EXIT or
//       the end of the input.
//
// The program is looked up without regard to case and with no extension
// needed (PROGRAM, PROGRAM.COM, PROGRAM.EXE), first in this interpreter's own
// directory and then in the absolute directories of PATH. The current
// directory is never searched: an archive unpacked there could have put a
// program of that name in it. A program given with a directory is run from
// that path as written.
//
// There are no pipes, no batch files and no quoting. A redirection must stand
// at the end of the line, and its file is opened under the name written, never
// through a symbolic link. File names may be DOS paths (".\OUT.TXT") or host
// paths; a drive letter is refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_child.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_program_search.h"
#include "text/cp437.h"
#include "text/names.h"

namespace {

constexpr std::string_view kSelf = "korvan-command";
constexpr int kFailure = 1;

void Complain(std::string_view message) {
  std::string line = std::string(kSelf) + ": " + std::string(message) + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nothing more can be said.
  }
}

// ---- the command line

enum class RedirectKind { kOutput, kAppend, kInput };

struct Redirection {
  RedirectKind kind;
  std::string target;  // as written
};

struct CommandLine {
  std::vector<std::string> words;  // the program, then its arguments
  std::vector<Redirection> redirections;
};

bool HasSpecial(std::string_view word) { return word.find_first_of("<>|") != std::string_view::npos; }

// Splits the line into the program, its arguments and the redirections at
// its end. A "<", ">" or "|" anywhere else is refused, not guessed at.
bool ParseCommandLine(std::string_view line, CommandLine& command, std::string& error) {
  std::vector<std::string> words = korvan::SplitParameters(line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    bool redirects = word[0] == '<' || word[0] == '>';
    if (!redirects) {
      if (!command.redirections.empty()) {
        error = "a redirection must stand at the end of the command line";
        return false;
      }
      if (word.find('|') != std::string::npos) {
        error = "pipes are not supported";
        return false;
      }
      if (HasSpecial(word)) {
        error = "a redirection must stand apart from the word before it: " + word;
        return false;
      }
      command.words.push_back(word);
      continue;
    }
    Redirection redirection{RedirectKind::kInput, {}};
    std::size_t length = 1;
    if (word.rfind(">>", 0) == 0) {
      redirection.kind = RedirectKind::kAppend;
      length = 2;
    } else if (word[0] == '>') {
      redirection.kind = RedirectKind::kOutput;
    }
    redirection.target = word.substr(length);
    if (redirection.target.empty() && i + 1 < words.size()) redirection.target = words[++i];
    if (redirection.target.empty() || HasSpecial(redirection.target)) {
      error = "a redirection needs a file name";
      return false;
    }
    command.redirections.push_back(std::move(redirection));
  }
  if (command.words.empty() && !command.redirections.empty()) {
    error = "a redirection needs a command";
    return false;
  }
  return true;
}

// ---- names

// The name as DOS compares it: code page 437, upper case. Empty for a name
// that code page 437 cannot write or that is too long to compare whole.
std::string CompareKey(std::string_view hostName) {
  bool ok = true;
  std::string cp437 = korvan::Utf8ToCp437(hostName, &ok);
  if (!ok || cp437.empty() || cp437.size() > korvan::WorkText::kCapacity) return {};
  return korvan::UpperString(cp437).Str();
}

bool IsNullDevice(std::string_view target) {
  std::string key = CompareKey(target);
  return key == "NUL" || key == "NUL:";
}

// A DOS path or a host path as the host path it names; false for a path
// with a drive letter, which has no meaning here.
bool HostPathOf(std::string_view written, std::string& path, std::string& error) {
  if (written.size() >= 2 && written[1] == ':') {
    error = "drive letters are not supported: " + std::string(written);
    return false;
  }
  path = written;
  std::replace(path.begin(), path.end(), '\\', '/');
  return true;
}

// The directories searched: this interpreter's own, then every absolute
// directory of PATH.
std::vector<std::string> SearchDirectories() {
  std::vector<std::string> directories;
  std::string own = korvan::OwnExecutablePath();
  if (!own.empty()) directories.push_back(korvan::HostDirectoryOf(own));
  for (std::string& directory : korvan::AbsolutePathDirectories()) directories.push_back(std::move(directory));
  return directories;
}

std::optional<std::string> FindProgram(std::string_view name, std::string& error) {
  if (name.find_first_of("/\\") != std::string_view::npos) {
    std::string path;
    if (!HostPathOf(name, path, error)) return std::nullopt;
    if (korvan::IsExecutableFile(path)) return path;
    return std::nullopt;
  }
  if (name.size() >= 2 && name[1] == ':') {
    error = "drive letters are not supported: " + std::string(name);
    return std::nullopt;
  }
  return korvan::FindProgramIn(SearchDirectories(), name);
}

// ---- running

class OpenFiles {
 public:
  ~OpenFiles() {
    for (auto [fd, target] : files_) close(fd);
  }
  void Add(int fd, int target) { files_.emplace_back(fd, target); }
  const std::vector<std::pair<int, int>>& Files() const { return files_; }

 private:
  std::vector<std::pair<int, int>> files_;  // open descriptor, and the one it stands for
};

bool OpenRedirection(const Redirection& redirection, OpenFiles& files, std::string& error) {
  int target = redirection.kind == RedirectKind::kInput ? STDIN_FILENO : STDOUT_FILENO;
  int flags = O_CLOEXEC;
  switch (redirection.kind) {
    case RedirectKind::kOutput:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case RedirectKind::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case RedirectKind::kInput:
      flags |= O_RDONLY;
      break;
  }
  std::string path;
  if (IsNullDevice(redirection.target)) {
    path = "/dev/null";
  } else {
    if (!HostPathOf(redirection.target, path, error)) return false;
    flags |= O_NOFOLLOW;
  }
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    error = redirection.target + ": " + std::strerror(errno);
    return false;
  }
  files.Add(fd, target);
  return true;
}

// How the child ended: its exit code, or the signal that ended it.
struct Outcome {
  int code = kFailure;
  int signal = 0;
};

Outcome RunParsed(const CommandLine& command) {
  std::string error;
  std::optional<std::string> program = FindProgram(command.words[0], error);
  if (!program) {
    Complain(error.empty() ? "Bad command or file name: " + command.words[0] : error);
    return {};
  }
  OpenFiles files;
  for (const Redirection& redirection : command.redirections) {
    if (!OpenRedirection(redirection, files, error)) {
      Complain(error);
      return {};
    }
  }

  std::vector<std::string> arguments = command.words;
  arguments[0] = *program;
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (auto [fd, target] : files.Files()) posix_spawn_file_actions_adddup2(&actions, fd, target);

  // Like system(): the interpreter itself ignores the keyboard's signals
  // while the child runs; the child starts with their default handling.
  korvan::KeyboardSignals saved;
  korvan::IgnoreKeyboardSignals(saved);

  pid_t child = 0;
  int spawned = korvan::SpawnChild(program->c_str(), argv.data(), &actions, child);
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  int status = 0;
  if (spawned != 0) {
    Complain(command.words[0] + ": " + std::strerror(spawned));
  } else if (korvan::WaitForChild(child, status)) {
    if (WIFEXITED(status)) {
      outcome.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      outcome.code = 128 + WTERMSIG(status);
      outcome.signal = WTERMSIG(status);
    }
  }
  korvan::RestoreKeyboardSignals(saved);
  return outcome;
}

// Runs one command line; an empty one does nothing.
Outcome RunLine(std::string_view line) {
  CommandLine command;
  std::string error;
  if (!ParseCommandLine(line, command, error)) {
    Complain(error);
    return {};
  }
  if (command.words.empty()) return {0, 0};
  return RunParsed(command);
}

// Ends as the child ended: by the same signal, or with its exit code.
[[noreturn]] void EndAs(const Outcome& outcome) {
  if (outcome.signal != 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(outcome.signal, SIG_DFL);
    std::raise(outcome.signal);
  }
  std::exit(outcome.code);
}

// Reads one line byte by byte, so that what follows it stays in standard
// input for the programs that the lines run.
bool ReadLine(std::string& line) {
  line.clear();
  char c;
  while (true) {
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return !line.empty();
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int Interactive() {
  bool prompt = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  std::string line;
  while (true) {
    if (prompt) {
      std::fputs("> ", stdout);
      std::fflush(stdout);
    }
    if (!ReadLine(line)) break;
    std::vector<std::string> words = korvan::SplitParameters(line);
    if (!words.empty() && CompareKey(words[0]) == "EXIT") break;
    RunLine(line);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return Interactive();
  std::string_view option(argv[1]);
  if (option != "/C" && option != "/c") {
    Complain("usage: korvan-command [/C command line]");
    return kFailure;
  }
  std::string line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += ' ';
    line += argv[i];
  }
  EndAs(RunLine(line));
}
