// Upper case for code page 437, and the DOS file-name helpers: "\" separates
// directories, ":" follows a drive letter, "." begins an extension, and "/" is
// an ordinary character to all of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/fixed_text.h"

namespace korvan {

char UpperChar(char c);
WorkText UpperString(std::string_view s);

// True when the name has an extension: a last "." with no backslash in the
// (at most 64) characters behind it. dotPos gets the 1-based position of the
// last ".", or 0.
bool FindExtensionDot(std::string_view name, std::uint16_t& dotPos);
WorkText WithDefaultExtension(std::string_view name, std::string_view extension);
WorkText DirectoryOfPath(std::string_view path);

}  // namespace korvan
