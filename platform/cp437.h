// Code page 437 against Unicode, for a host whose texts are UTF-8. ASCII bytes
// pass unchanged both ways.
#pragma once

#include <string>
#include <string_view>

namespace korvan {

// The byte that stands for a character code page 437 cannot write. It is a
// control character, which DOS forbids in names, so it never matches a file
// and never acts as a wildcard.
inline constexpr char kUnmappable = 0x1A;

std::string Cp437ToUtf8(std::string_view cp437);
// Unmappable characters and bytes that are not UTF-8 become kUnmappable;
// ok (when given) is set false when that happens.
std::string Utf8ToCp437(std::string_view utf8, bool* ok = nullptr);

}  // namespace korvan
