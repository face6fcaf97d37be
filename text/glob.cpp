#include "text/glob.h"

#include <cstdint>

#include "text/utf8.h"

namespace korvan {
namespace {

// A character of a pattern or name: a Unicode code point of a valid UTF-8
// sequence, or kLoneByte plus the value of a byte that begins none.
constexpr std::uint32_t kLoneByte = 0x110000;

std::vector<std::uint32_t> Decode(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    const std::size_t length = DecodeUtf8At(s, i, cp);
    if (length == 0) {
      out.push_back(kLoneByte + b);
      ++i;
    } else {
      out.push_back(static_cast<std::uint32_t>(cp));
      i += length;
    }
  }
  return out;
}

bool InClass(std::string_view name, std::uint32_t c) {
  if (c >= 0x80) return false;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c > 0x20 && c < 0x7F;
  if (name == "alpha") return upper || lower;
  if (name == "digit") return digit;
  if (name == "alnum") return upper || lower || digit;
  if (name == "upper") return upper;
  if (name == "lower") return lower;
  if (name == "space") return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "punct") return graph && !upper && !lower && !digit;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "print") return c >= 0x20 && c < 0x7F;
  if (name == "graph") return graph;
  return false;
}

// Matches one character against the set that begins after the "[" at
// pattern[start]. Gives the position after the closing "]", or 0 when the
// set has none (then the "[" is an ordinary character).
std::size_t MatchSet(const std::vector<std::uint32_t>& p, std::size_t start, std::uint32_t c, bool& matched) {
  std::size_t i = start + 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool any = false;
  bool first = true;
  while (i < p.size()) {
    // A "]" in first place is a member: "[]a]" holds "]" and "a", and its second "]" closes it.
    // The position returned is thus never 0, which leaves 0 free to mean an unclosed set.
    if (p[i] == ']' && !first) {
      matched = any != negate;
      return i + 1;
    }
    first = false;
    if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      std::size_t end = i + 2;
      while (end + 1 < p.size() && !(p[end] == ':' && p[end + 1] == ']')) ++end;
      // Without a closing ":]" the "[" falls through and counts as a plain member of the set.
      if (end + 1 < p.size()) {
        std::string className;
        // No class name contains "?", so a non-ASCII character here makes the class match nothing.
        for (std::size_t k = i + 2; k < end; ++k) className.push_back(p[k] < 0x80 ? static_cast<char>(p[k]) : '?');
        if (InClass(className, c)) any = true;
        i = end + 2;
        continue;
      }
    }
    std::uint32_t low = p[i];
    if (low == '\\' && i + 1 < p.size()) low = p[++i];
    ++i;
    std::uint32_t high = low;
    // In "[a-]" the "-" stands before the "]", so no range is formed and the next round takes it
    // as a member.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      high = p[i + 1];
      i += 2;
      if (high == '\\' && i < p.size()) high = p[i++];
    }
    // A lone byte matches only itself, never as part of a range.
    if (low >= kLoneByte || high >= kLoneByte) {
      if (c == low || c == high) any = true;
    } else if (c >= low && c <= high) {
      any = true;
    }
  }
  return 0;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view name) {
  const std::vector<std::uint32_t> p = Decode(pattern);
  const std::vector<std::uint32_t> n = Decode(name);
  if (!n.empty() && n[0] == '.') {
    // An escaped dot counts as explicit, but a set does not: "[.]x" never matches ".x".
    const bool explicitDot = (!p.empty() && p[0] == '.') || (p.size() >= 2 && p[0] == '\\' && p[1] == '.');
    if (!explicitDot) return false;
  }
  // Backtracking to the last "*" is enough: every other element matches
  // exactly one character.
  std::size_t pi = 0;
  std::size_t ni = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (ni < n.size()) {
    if (pi < p.size()) {
      const std::uint32_t pc = p[pi];
      if (pc == '*') {
        // Remembers where the pattern goes on after the "*", which at first takes no characters. A
        // later "*" overwrites this, as the earlier one need not be revisited.
        starP = ++pi;
        starN = ni;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++ni;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        const std::size_t after = MatchSet(p, pi, n[ni], matched);
        if (after != 0) {
          if (matched) {
            pi = after;
            ++ni;
            continue;
          }
        } else if (n[ni] == '[') {
          ++pi;
          ++ni;
          continue;
        }
      } else {
        std::uint32_t literal = pc;
        std::size_t width = 1;
        // A backslash at the very end of the pattern has nothing to escape and matches itself.
        if (pc == '\\' && pi + 1 < p.size()) {
          literal = p[pi + 1];
          width = 2;
        }
        if (literal == n[ni]) {
          pi += width;
          ++ni;
          continue;
        }
      }
    }
    // Reached on any mismatch, and also when the pattern runs out before the name does.
    if (starP == std::string_view::npos) return false;
    pi = starP;
    // Lets the "*" take one more character and retries. For "*ab" and "aab", "b" fails against the
    // second "a"; the retry from index 1 then matches "ab".
    ni = ++starN;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The name is used up, so what is left of the pattern may only be stars; an empty name therefore
  // matches "" and "*".
  return pi == p.size();
}

// A byte search is enough, because UTF-8 never uses ASCII values inside a longer sequence.
bool HasGlobCharacters(std::string_view pattern) { return pattern.find_first_of("*?[\\") != std::string_view::npos; }

std::vector<std::string> TemplateForms(std::string_view templatePath, std::string_view separators) {
  std::vector<std::string> forms{std::string(templatePath)};
  const std::size_t slash = templatePath.find_last_of(separators);
  const std::string_view last = slash == std::string_view::npos ? templatePath : templatePath.substr(slash + 1);
  // The search starts at 1 so that a leading dot is no extension: ".data" gets the added forms,
  // "a.b" does not.
  if (!last.empty() && last.find('.', 1) == std::string_view::npos) {
    forms.push_back(std::string(templatePath) + ".zip");
    forms.push_back(std::string(templatePath) + ".ZIP");
  }
  return forms;
}

}  // namespace korvan
