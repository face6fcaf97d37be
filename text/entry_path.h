// Which entry names of an archive may be looked up as a path beneath the
// archive's directory.
#pragma once

#include <string_view>

namespace korvan {

// True when an entry's name is a relative path that stays beneath the
// archive's directory. Never searched are a name that:
// - is empty, or begins with "/";
// - holds a component that is empty (as in "a//b" or "a/"), "." or "..";
// - holds a backslash or a zero byte;
// - begins with a drive prefix (a letter and ":", as "C:x").
// A directory entry's one closing "/" is for the caller to drop first.
bool IsSearchableEntryPath(std::string_view path);

}  // namespace korvan
