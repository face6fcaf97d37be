// Host-independent rules of DOS names, shared by every host's file view.
#pragma once

#include <string>
#include <string_view>

namespace korvan {

// The name in code page 437 upper case, as DOS compares names.
std::string DosUpper(std::string_view name);

// True when the name is one DOS can list: 1 to 12 characters, none of them a
// control character or one of " * / : < > ? \ |.
bool IsListableDosName(std::string_view name);

// Matches a name against a pattern of the directory search, without regard
// to case: "*" matches any run of characters, "?" one character (or none at
// the end of the name or before its dot), and a name without a dot also
// matches as if it ended in one, so that "*.*" and "X.*" match "X".
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// True when the text holds "*" or "?".
bool HasWildcard(std::string_view text);

}  // namespace korvan
