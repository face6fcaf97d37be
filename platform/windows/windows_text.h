// Texts between code page 437, as the program holds them, and the UTF-16 of
// the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace korvan {

std::wstring WideOfUtf8(std::string_view utf8);
// Unpaired surrogates give kUnmappable's place in code page 437: ok (when
// given) is set false then.
std::string Utf8OfWide(std::wstring_view wide, bool* ok = nullptr);

std::wstring WideOfCp437(std::string_view cp437);
// False when a character has no place in code page 437: a name like that is
// no name for DOS.
bool Cp437OfWide(std::wstring_view wide, std::string& cp437);

}  // namespace korvan
