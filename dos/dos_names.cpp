/*
 * Folds, screens and matches DOS file names one byte at a time, with UpperChar as the single
 * source of case. The checks on a name look bytes up in two constant tables, while the pattern
 * match first turns the pattern into tokens and then works out which tail of it fits which tail of
 * the name. Nothing else is kept between calls.
 */
#include "dos/dos_names.h"

#include <array>
#include <vector>

#include "dos/dos.h"
#include "text/names.h"

namespace korvan {

std::string DosUpper(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

namespace {

// Per byte: whether a listed name may hold it, and whether it is a wildcard.
constexpr std::uint8_t kForbidden = 1, kWildcard = 2;

constexpr std::array<std::uint8_t, 256> MakeNameClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 32; ++b) t[b] = kForbidden;
  for (unsigned char c : std::string_view("\"*/:<>?\\|")) t[c] = kForbidden;
  // Adding the bit keeps the forbidden one: '*' and '?' end up as 3, so the listing checks refuse
  // them and HasWildcard finds them.
  t['*'] |= kWildcard;
  t['?'] |= kWildcard;
  return t;
}

constexpr std::array<std::uint8_t, 256> kNameClasses = MakeNameClasses();

std::array<char, 256> MakeUpperBytes() {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = UpperChar(static_cast<char>(b));
  return t;
}

// Filled at run time, so code in another file's static initializers must not rely on it.
const std::array<char, 256> kUpperBytes = MakeUpperBytes();

}  // namespace

bool IsListableDosName(std::string_view name) {
  if (name.empty() || name.size() > kLongestListableName) return false;
  for (char ch : name) {
    // Without the cast, a byte above 127 would be a negative index where char is signed.
    if (kNameClasses[static_cast<unsigned char>(ch)] & kForbidden) return false;
  }
  return true;
}

// On success only the first name.size() chars of upper are set, with no terminator. On failure
// some may already be overwritten: "A?B" leaves 'A' in upper[0].
bool ListableDosUpper(std::string_view name, char (&upper)[kLongestListableName]) {
  if (name.empty() || name.size() > kLongestListableName) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (kNameClasses[b] & kForbidden) return false;
    upper[i] = kUpperBytes[b];
  }
  return true;
}

bool HasWildcard(std::string_view text) {
  for (char c : text) {
    if (kNameClasses[static_cast<unsigned char>(c)] & kWildcard) return true;
  }
  return false;
}

namespace {

// A pattern character with the meaning the search gives it in its place.
enum class Token { kLiteral, kStar, kStarBeforeDot, kQuestion, kDotOrEnd };

struct PatternChar {
  Token token;
  char upper;  // for kLiteral
};

std::vector<PatternChar> Tokenize(std::string_view pattern) {
  std::vector<PatternChar> out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    bool atEnd = i + 1 == pattern.size();
    if (c == '?') {
      out.push_back({Token::kQuestion, 0});
    } else if (c == '*') {
      // What follows decides the token: "*.*" becomes kStarBeforeDot, kDotOrEnd, kStar, while the
      // dot in "A.B" stays a literal.
      out.push_back({next == '.' ? Token::kStarBeforeDot : Token::kStar, 0});
    } else if (c == '.' && (atEnd || next == '*' || next == '?')) {
      out.push_back({Token::kDotOrEnd, 0});
    } else {
      out.push_back({Token::kLiteral, UpperChar(c)});
    }
  }
  return out;
}

}  // namespace

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  const std::vector<PatternChar> p = Tokenize(pattern);
  const std::size_t P = p.size(), N = name.size();
  // As npos, it equals no j below N, so a star before a dot may then run to the name's end.
  const std::size_t lastDot = name.rfind('.');  // npos when the name has none
  // m[i * (N + 1) + j]: whether p[i..] matches name[j..]; filled from the end.
  std::vector<char> m((P + 1) * (N + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> char& { return m[i * (N + 1) + j]; };
  at(P, N) = 1;
  // Both indexes run downward because a cell reads row i + 1 and, for a star, the cell at j + 1 in
  // its own row.
  for (std::size_t i = P; i-- > 0;) {
    for (std::size_t j = N + 1; j-- > 0;) {
      const bool more = j < N;
      const char c = more ? name[j] : '\0';
      bool ok = false;
      switch (p[i].token) {
        case Token::kLiteral:
          ok = more && UpperChar(c) == p[i].upper && at(i + 1, j + 1);
          break;
        case Token::kStar:
          ok = at(i + 1, j) || (more && at(i, j + 1));
          break;
        case Token::kStarBeforeDot:
          // Never takes in the last dot of the name.
          ok = at(i + 1, j) || (more && j != lastDot && at(i, j + 1));
          break;
        case Token::kQuestion:
          if (more && c != '.')
            ok = at(i + 1, j + 1);
          else
            ok = at(i + 1, j);  // none, at a dot or at the end
          break;
        case Token::kDotOrEnd:
          // "X.*" on "X": at the end the dot takes nothing, the star takes nothing, and at(3, 1)
          // is 1, so it matches.
          ok = more ? c == '.' && at(i + 1, j + 1) : at(i + 1, j);
          break;
      }
      at(i, j) = ok;
    }
  }
  return at(0, 0) != 0;
}

std::string WithDosSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

bool SearchMaskAdmits(std::uint8_t mask, std::uint8_t attributes) {
  const std::uint8_t special = attribute::kHidden | attribute::kSystem | attribute::kDirectory;
  // What remains are special bits the mask lacks: a hidden system entry under a mask of kHidden
  // alone leaves kSystem and is refused.
  return (attributes & special & ~mask) == 0;
}

}  // namespace korvan
