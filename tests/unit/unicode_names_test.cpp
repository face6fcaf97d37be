// The Unicode forms of long names: what extractors write, and the columns a
// name takes on a terminal.
#include "text/unicode_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvan {
namespace {

TEST(UnicodeNames, UnzipsIsoFormOfOemBytes) {
  struct Case {
    const char* what;
    std::string name;
    // No value means there is no second form to look for, which differs from a form that is an
    // empty string.
    std::optional<std::string> iso;
  } cases[] = {
      {"accented letters", "caf\x82 \x81\x94\x84.txt", "caf\xE9 \xFC\xF6\xE4.txt"},
      {"a box-drawing byte", "a\xC4z", "a-z"},
      {"the last byte", "\xFF", "\xA0"},
      {"ASCII alone: no other form", "plain.txt", std::nullopt},
      {"a byte unzip writes nothing for", "x\x98y", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(OemToIsoForm(c.name), c.iso) << c.what;
}

// Columns are neither bytes nor always characters: the precomposed name has five bytes and four
// columns. With utf8proc the accent U+0301 adds nothing to its e, and without it counts as one,
// hence 4 or 5 for the same text.
TEST(UnicodeNames, TerminalColumns) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"ASCII", "abc", 3},
      {"a precomposed letter", "caf\xC3\xA9", 4},
      {"bytes that are no UTF-8 count one each", "a\xFF\xFE", 3},
#ifdef KORVAN_HAVE_UTF8PROC
      {"a combining mark takes none", "cafe\xCC\x81", 4},
      {"CJK takes two each", "\xE6\x97\xA5\xE6\x9C\xAC", 4},
      {"a wide kana", "\xE3\x83\x95", 2},
#else
      {"each character one", "cafe\xCC\x81", 5},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalColumns(c.text), c.columns) << c.what;
}

// A value comes back only when composing changes the name: e and U+0301 (65 CC 81) join into
// U+00E9 (C3 A9), and three jamo into one syllable. A name already composed, or not valid UTF-8,
// gives none.
TEST(UnicodeNames, ComposedForm) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> composed;
  } cases[] = {
      {"ASCII", "a.txt", std::nullopt},
      {"composed already", "caf\xC3\xA9", std::nullopt},
      {"no UTF-8", "caf\x82", std::nullopt},
#ifdef KORVAN_HAVE_UTF8PROC
      {"decomposed", "cafe\xCC\x81.txt", "caf\xC3\xA9.txt"},
      {"Hangul jamo", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},
#else
      {"decomposed: no normalization in this build", "cafe\xCC\x81.txt", std::nullopt},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(ComposedForm(c.name), c.composed) << c.what;
}

// The reverse of the composed form, with the same rule that an unchanged or malformed name gives
// none. The syllable U+D55C splits into U+1112, U+1161 and U+11AB, so three bytes grow to nine.
TEST(UnicodeNames, DecomposedForm) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> decomposed;
  } cases[] = {
      {"ASCII", "a.txt", std::nullopt},
      {"decomposed already", "cafe\xCC\x81", std::nullopt},
      {"no UTF-8", "caf\x82", std::nullopt},
#ifdef KORVAN_HAVE_UTF8PROC
      {"composed", "caf\xC3\xA9.txt", "cafe\xCC\x81.txt"},
      {"Hangul syllable", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
#else
      {"composed: no normalization in this build", "caf\xC3\xA9.txt", std::nullopt},
#endif
  };
  // The table's last rows depend on the build, so a changed expectation may need its counterpart
  // in the other branch.
  for (const Case& c : cases) EXPECT_EQ(DecomposedForm(c.name), c.decomposed) << c.what;
}

}  // namespace
}  // namespace korvan
