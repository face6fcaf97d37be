// Finding a program by name, the way a DOS shell finds one: never in the
// current directory, where an archive unpacked there could have put a
// program of that name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

// True for a regular file that this process may run.
bool IsExecutableFile(const std::string& path);

// The absolute directories of PATH, in order. Empty and relative entries
// would name the current directory, or one below it, and are passed over.
std::vector<std::string> AbsolutePathDirectories();

// The program in one directory: the name itself, then with .COM, then with
// .EXE when it has no extension; each first as written, then in any case
// (the first of those in name order).
std::optional<std::string> FindProgramInDirectory(const std::string& directory, std::string_view name);

// The program in the first of the directories that holds it.
std::optional<std::string> FindProgramIn(const std::vector<std::string>& directories, std::string_view name);

}  // namespace korvan
