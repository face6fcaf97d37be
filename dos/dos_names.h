// Host-independent rules of DOS names, shared by every host's file view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

// The name in code page 437 upper case, as DOS compares names.
std::string DosUpper(std::string_view name);

// True when two names or paths are the same to DOS: equal in code page 437
// upper case.
bool SameDosName(std::string_view a, std::string_view b);

// True when the name is one DOS can list: 1 to 12 characters, none of them a
// control character or one of " * / : < > ? \ |.
bool IsListableDosName(std::string_view name);
// The longest name DOS lists.
constexpr std::size_t kLongestListableName = 12;
// IsListableDosName and DosUpper in one pass: when the name is listable,
// true, with its upper case in upper.
bool ListableDosUpper(std::string_view name, char (&upper)[kLongestListableName]);

// Matches a name against a pattern of the directory search, without regard
// to case, as the Windows directory search matches it:
// - "?" matches one character other than ".", or none at a "." or at the
//   end of the name;
// - "*" matches any run of characters; a "*" right before a "." matches
//   only a run that stops short of the name's last ".";
// - a "." right before "*", "?" or the end of the pattern matches a "." or
//   the end of the name.
// So "*.*" matches every name, "X.*" matches "X", and "*." matches the
// names without an extension.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// A host path with each "/" as DOS's separator "\": on every host "/"
// separates a path's parts as "\" does.
std::string WithDosSeparators(std::string_view path);

// True when the text holds "*" or "?".
bool HasWildcard(std::string_view text);

// True when a directory search with this attribute mask lists an entry with
// these attributes: hidden, system and directory entries are listed only
// when the mask asks for them; the other bits never keep an entry out.
bool SearchMaskAdmits(std::uint8_t mask, std::uint8_t attributes);

}  // namespace korvan
