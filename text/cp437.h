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
// Appends cp437 to out as UTF-8: the same as Cp437ToUtf8, without a string of
// its own.
void AppendCp437AsUtf8(std::string& out, std::string_view cp437);

// The glyph that a DOS screen shows for a control byte (1 to 31, and 127):
// U+263A for 1, U+266A for 13, U+2190 for 27, U+2302 for 127. Byte 0 shows
// as a blank. Any other byte gives 0.
char16_t ControlGlyph(unsigned char byte);

// Appends a name to out as UTF-8, with each control byte (below 32, and 127)
// as its glyph, so that no byte of a name acts on a terminal. The name is
// code page 437, or with utf8 set already UTF-8 (whose other bytes pass
// unchanged).
void AppendNameAsUtf8(std::string& out, std::string_view name, bool utf8 = false);
// True when the bytes are UTF-8: no overlong form, surrogate or value
// beyond Unicode.
bool IsValidUtf8(std::string_view bytes);
// A name (an entry's raw name, a host path) as every report and message
// shows it: UTF-8 as it is, other bytes read as code page 437, each control
// byte as its glyph.
std::string ShownEntryName(std::string_view rawName);
// Unmappable characters and bytes that are not UTF-8 become kUnmappable;
// ok (when given) is set false when that happens.
std::string Utf8ToCp437(std::string_view utf8, bool* ok = nullptr);

}  // namespace korvan
