// Host-independent parts of long-name mode's archive templates: the pattern
// of a template's last component, matched as a POSIX shell matches a file
// name, and the forms in which a template is tried.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvan {

// True when a file name matches a pattern, case-sensitively, as the shell
// matches one path component:
// - "*" matches any run of characters, "?" any one character;
// - "[...]" matches one character of the set, "[!...]" or "[^...]" one not
//   in it; a set holds characters, ranges "a-z" (by code point) and the
//   classes "[:alpha:]" and the like (ASCII); a "]" first in the set, and a
//   "-" first or last, stand for themselves; a "[" with no closing "]" is an
//   ordinary character;
// - "\" makes the next character ordinary;
// - a name that begins with "." matches only a pattern that begins with a
//   "." of its own: no wildcard or set matches that first ".".
// Valid UTF-8 sequences count as one character; any other byte stands alone.
bool GlobMatch(std::string_view pattern, std::string_view name);

// True when a pattern holds a character that is not taken literally ("*",
// "?", "[" or "\").
bool HasGlobCharacters(std::string_view pattern);

// The forms of a template, in the order they are tried until one names a
// file: the template itself; then, when its last component (after the last
// of the separators) is not empty and has no extension (no "." after its
// first character), the template with ".zip" and then with ".ZIP" appended.
std::vector<std::string> TemplateForms(std::string_view templatePath, std::string_view separators = "/");

}  // namespace korvan
