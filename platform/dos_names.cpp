/*
 * Folds names to upper case, tells which names a DOS listing can hold, and matches names against
 * search patterns by filling a table from the ends of both texts backwards.
 */
#include "platform/dos_names.h"

#include <vector>

#include "text/names.h"

namespace korvan {

std::string DosUpper(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool IsListableDosName(std::string_view name) {
  if (name.empty() || name.size() > 12) return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 32) return false;
    if (std::string_view("\"*/:<>?\\|").find(ch) != std::string_view::npos) return false;
  }
  return true;
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

namespace {

bool MatchFrom(std::string_view p, std::string_view n) {
  // memo[i][j]: whether p[i..] matches n[j..]; computed bottom-up.
  const std::size_t P = p.size(), N = n.size();
  std::vector<std::vector<char>> m(P + 1, std::vector<char>(N + 1, 0));
  m[P][N] = 1;
  // Row i needs row i + 1, and "*" also needs the cell to its right, so both loops count down; the
  // column at N lets a trailing "*" or "?" match nothing.
  for (std::size_t i = P; i-- > 0;) {
    for (std::size_t j = N + 1; j-- > 0;) {
      bool ok = false;
      char pc = p[i];
      if (pc == '*') {
        ok = m[i + 1][j] || (j < N && m[i][j + 1]);
      } else if (pc == '?') {
        if (j < N && n[j] != '.') ok = m[i + 1][j + 1];
        if (!ok && (j == N || n[j] == '.')) ok = m[i + 1][j];  // none at the end or before the dot
        if (!ok && j < N && n[j] == '.') ok = false;
      } else {
        ok = j < N && UpperChar(pc) == UpperChar(n[j]) && m[i + 1][j + 1];
      }
      m[i][j] = ok;
    }
  }
  return m[0][0];
}

}  // namespace

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  if (MatchFrom(pattern, name)) return true;
  // With "X.*" and "X" the first try fails, since the dot of the pattern has nothing to meet;
  // against "X." the dot matches and "*" takes nothing.
  if (name.find('.') == std::string_view::npos) return MatchFrom(pattern, std::string(name) + ".");
  return false;
}

}  // namespace korvan
