#include "dos/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// The directory search's own rules, as the Windows search applies them.
TEST(DosWildcardMatch, FollowsTheDirectorySearch) {
  const WildcardCase cases[] = {
      // "*.*" takes every name, with or without an extension.
      {"*.*", "X", true},
      {"*.*", "A.ZIP", true},
      {"*.*", "A.B.C", true},
      {"*.*", ".HIDDEN", true},
      {"*", "A.ZIP", true},
      {"*", "README", true},
      // "X.*" takes "X" itself.
      {"X.*", "X", true},
      {"X.*", "X.ZIP", true},
      {"X.*", "XY", false},
      {"A.B.*", "A.B", true},
      {"A.B.*", "A.B.C", true},
      // "*." takes the names without an extension only.
      {"*.", "README", true},
      {"*.", "A.TXT", false},
      {"X.", "X", true},
      {"X.", "X.A", false},
      // "*" before a dot stops short of the last dot of the name.
      {"*.ZIP", "A.ZIP", true},
      {"*.ZIP", "A.B.ZIP", true},
      {"*.ZIP", "AZIP", false},
      {"*.ZIP", "A.ZIP.BAK", false},
      {"*.ZIP", ".ZIP", true},
      {"*.B.*", "X.Y.B", true},
      {"*A", "B.A", true},
      // "?" takes one character, or none at a dot or at the end; never a dot.
      {"A?", "A", true},
      {"A?", "AB", true},
      {"A?", "ABC", false},
      {"A?B", "A.B", false},
      {"??.TXT", "A.TXT", true},
      {"??.TXT", "AB.TXT", true},
      {"??.TXT", "ABC.TXT", false},
      {"X.?", "X", true},
      {"X.??", "X.A", true},
      {"X.?", "X.AB", false},
      {"????????.???", "LETTER12.TXT", true},
      // Case does not count, also in code page 437 ("\x84" is a-umlaut,
      // "\x8E" its upper case).
      {"*.zip", "A.ZIP", true},
      {"a.ZIP", "A.zip", true},
      {"\x84.TXT", "\x8E.txt", true},
      // Plain names match only themselves.
      {"A.TXT", "A.TXT", true},
      {"A.TXT", "A.TXT2", false},
      {"A.TXT", "A.TX", false},
      {"ARC1.ZIP", "ARC10.ZIP", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
  }
}

TEST(IsListableDosName, KeepsToTwelveCharactersWithoutForbiddenOnes) {
  EXPECT_TRUE(IsListableDosName("LETTER12.TXT"));
  EXPECT_TRUE(IsListableDosName(".profile"));
  EXPECT_TRUE(IsListableDosName("\x84.TXT"));
  EXPECT_FALSE(IsListableDosName(""));
  EXPECT_FALSE(IsListableDosName("LETTER123.TXT"));
  for (const char* bad : {"A\"B", "A*B", "A/B", "A:B", "A<B", "A>B", "A?B", "A\\B", "A|B", "A\032B", "A\tB"}) {
    EXPECT_FALSE(IsListableDosName(bad)) << bad;
  }
}

// Every host takes "/" for a separator, as DOS takes "\": the path's other
// bytes stay as they are.
TEST(WithDosSeparators, TurnsEachSlashIntoABackslash) {
  EXPECT_EQ(WithDosSeparators("archives/*.zip"), "archives\\*.zip");
  EXPECT_EQ(WithDosSeparators("/a//b\\c/"), "\\a\\\\b\\c\\");
  EXPECT_EQ(WithDosSeparators("C:\x84.ZIP"), "C:\x84.ZIP");
  EXPECT_EQ(WithDosSeparators(""), "");
}

// The one pass agrees with the listing check and the upper case apart, for
// every byte in every place and for every length up to one too long.
TEST(ListableDosUpper, AgreesWithTheCheckAndTheUpperCase) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t length = 0; length <= kLongestListableName + 1; ++length) {
      for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
        std::string name(length, 'q');
        if (at < length) name[at] = static_cast<char>(value);
        char upper[kLongestListableName];
        const bool listable = ListableDosUpper(name, upper);
        ASSERT_EQ(listable, IsListableDosName(name)) << "byte " << value << " at " << at << " of " << length;
        if (listable) {
          ASSERT_EQ(std::string(upper, length), DosUpper(name)) << "byte " << value;
        }
      }
    }
  }
}

// The fake host looks names without a wildcard up directly; what it finds
// must be what the search rules give for every name of the directory.
TEST(FakeSearch, ALookUpFindsWhatTheWildcardRulesFind) {
  const std::vector<std::string> names = {"A", "A.", "A..", "ABC", "ABC.", "B.TXT", "b.txt2", "..X", "DOCS\\A"};
  const std::vector<std::string> patterns = {"A",   "A.", "A..",      "ABC",  "abc.", "B.TXT", "B.TXT.",
                                             "..X", ".X", "DOCS\\A.", ".\\A", "\\A",  "X"};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    FakeDosFiles files;
    for (const std::string& n : names) files.AddFile(n, "", testing::kStamp);
    files.AddFile("\\A", "", testing::kStamp);
    std::vector<std::string> found;
    SearchResult r;
    for (HostStatus e = files.FindFirst(pattern, attribute::kAnyEntry, r); e == 0; e = files.FindNext(r)) {
      found.push_back(r.name.Str());
    }
    // What a scan of every name with the search rules finds.
    std::string directory = pattern.find('\\') == std::string::npos ? "" : pattern.substr(0, pattern.rfind('\\'));
    if (directory == ".") directory.clear();
    std::string namePart = pattern.substr(pattern.find('\\') == std::string::npos ? 0 : pattern.rfind('\\') + 1);
    std::vector<std::string> expected;
    std::vector<std::string> all = names;
    all.push_back("\\A");
    std::sort(all.begin(), all.end(),
              [](const std::string& a, const std::string& b) { return DosUpper(a) < DosUpper(b); });
    for (const std::string& n : all) {
      std::string d = n.find('\\') == std::string::npos ? "" : n.substr(0, n.rfind('\\'));
      std::string base = n.substr(n.find('\\') == std::string::npos ? 0 : n.rfind('\\') + 1);
      if (DosUpper(d) == DosUpper(directory) && DosWildcardMatch(namePart, base)) expected.push_back(DosUpper(base));
    }
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace korvan
