// What every fuzzer checks its rules with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace korvan::fuzz {

// Ends the run with the rule named when it does not hold, so that the
// fuzzer keeps the input that broke it.
inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// A relative path of plain components: no "..", no ".", nothing empty (so
// neither a leading nor a trailing '/').
inline bool PlainPath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace korvan::fuzz
