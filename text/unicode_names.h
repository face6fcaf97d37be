// Unicode for long names: the forms in which extractors write a name on a
// POSIX host, and the columns a name takes on a terminal. Built on utf8proc
// where the build has it (KORVAN_HAVE_UTF8PROC); without it there is no
// composed form, and every character takes one column.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvan {

// The composed form (NFC) of a UTF-8 name, as some extractors write a name
// that an archive holds decomposed (NFD, as macOS writes it); nothing when
// the name is no valid UTF-8, is composed already or the build has no
// normalization.
std::optional<std::string> ComposedForm(std::string_view utf8);

// The decomposed form (NFD) of a UTF-8 name: the bytes a macOS-made archive
// most likely held for a name that libarchive hands over composed (it
// composes every UTF-8 name it reads), and that GNU tar, 7-Zip and the like
// write as they are. Nothing when the name is no valid UTF-8, is decomposed
// already or the build has no normalization.
std::optional<std::string> DecomposedForm(std::string_view utf8);

// The bytes that Info-ZIP's unzip on a POSIX host writes for the name of an
// entry made on FAT or HPFS (code page 437 read as the OEM page it converts
// to ISO 8859-1): every byte from 0x80 through its table, the others as they
// are. Nothing when the name holds no such byte, or one the table has no
// byte for.
std::optional<std::string> OemToIsoForm(std::string_view name);

// The columns that UTF-8 text takes on a terminal: a wide (East Asian)
// character two, a combining mark or other zero-width character none, any
// other character, and each byte that begins no valid sequence, one.
std::size_t TerminalColumns(std::string_view utf8);

}  // namespace korvan
