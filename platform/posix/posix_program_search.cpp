/*
 * Looks for a runnable file by trying directories in turn and comparing names without regard to
 * case. FindProgramIn hands each directory to FindProgramInDirectory and stops at the first hit;
 * AbsolutePathDirectories can supply the list from PATH. Nothing is kept between calls, so a
 * search sees the directories as they are then.
 */
#include "platform/posix/posix_program_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "dos/dos_names.h"
#include "text/cp437.h"

namespace korvan {
namespace {

// The name as DOS compares it: code page 437, upper case. Empty for a name
// that code page 437 cannot write.
std::string CompareKey(std::string_view hostName) {
  bool ok = true;
  std::string cp437 = Utf8ToCp437(hostName, &ok);
  if (!ok || cp437.empty()) return {};
  return DosUpper(cp437);
}

std::string JoinPath(const std::string& directory, std::string_view name) {
  if (!directory.empty() && directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  // The regular-file test is needed because a directory passes X_OK too, where it means search
  // permission. stat follows links, so a link to a program counts.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> AbsolutePathDirectories() {
  std::vector<std::string> directories;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return directories;
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry[0] == '/') directories.emplace_back(entry);
    // The last entry has no colon after it: "/bin::lib:/opt" gives "/bin" and "/opt".
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return directories;
}

std::optional<std::string> FindProgramInDirectory(const std::string& directory, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string> candidates{std::string(name)};
  if (name.find('.') == std::string_view::npos) {
    candidates.push_back(std::string(name) + ".COM");
    candidates.push_back(std::string(name) + ".EXE");
  }
  std::vector<std::string> entries;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) entries.emplace_back(entry->d_name);
    closedir(dir);
  } else {
    return std::nullopt;
  }
  // readdir promises no order; sorting by bytes makes "EDIT.COM" win over "edit.com" every time.
  std::sort(entries.begin(), entries.end());
  for (const std::string& candidate : candidates) {
    std::string exact = JoinPath(directory, candidate);
    if (IsExecutableFile(exact)) return exact;
    std::string key = CompareKey(candidate);
    // An empty key would equal that of any entry code page 437 cannot write, and so match an
    // unrelated file.
    if (key.empty()) continue;
    for (const std::string& entry : entries) {
      if (CompareKey(entry) != key) continue;
      std::string path = JoinPath(directory, entry);
      if (IsExecutableFile(path)) return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindProgramIn(const std::vector<std::string>& directories, std::string_view name) {
  for (const std::string& directory : directories) {
    if (auto found = FindProgramInDirectory(directory, name)) return found;
  }
  return std::nullopt;
}

}  // namespace korvan
