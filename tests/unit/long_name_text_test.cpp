// The host-independent rules of long-name mode: the shell's pattern match,
// a template's forms, which entry paths may be searched, and the CRC-32.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/crc32.h"
#include "text/entry_path.h"
#include "text/glob.h"

namespace korvan {
namespace {

// Each row sets a pattern against one name and gives the expected answer, so a rule can be changed
// only together with its rows. A leading "." has to be met by a literal "." in the pattern,
// escaped or not: "*", "?" and a set all refuse it, even "[.]", which holds the dot. A "]" that
// comes first in a set, or right after "!", is a member of the set and does not close it, so
// "[!]]" matches "a" and refuses "]".
TEST(GlobMatch, MatchesAsTheShellMatchesOneComponent) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*.zip", "a.zip", true},
      {"*.zip", "a.ZIP", false},
      {"*.zip", ".zip", false},
      {"*.zip", "a.zip.bak", false},
      {"*", "", true},
      {"*a*b*", "xaybz", true},
      {"*a*b", "xaybz", false},
      {"a*", "a", true},
      {"?", "a", true},
      {"?", "", false},
      {"??", "a", false},
      {"?", "\xC3\xA9", true},  // one UTF-8 character
      {"??", "\xC3\xA9", false},
      {"?", "\xFF", true},  // a byte that begins no character stands alone
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]", "B", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[^a-c]", "d", true},
      {"[]a]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[\\]]", "]", true},
      {"[[:digit:]]*", "7z", true},
      {"[[:digit:]]*", "z7", false},
      {"[[:alpha:][:digit:]]", "_", false},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // a range by code point
      {"[", "[", true},                           // no closing "]": an ordinary character
      {"[a", "[a", true},
      {"[a", "a", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {".*", ".hidden", true},
      {"\\.*", ".hidden", true},
      {"*", ".hidden", false},
      {"?hidden", ".hidden", false},
      {"[.]hidden", ".hidden", false},
      {"[!a]hidden", ".hidden", false},
      {"a.*", "a.b", true},  // only a leading "." is special
      {"*.*", "a.b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(GlobMatch, ManyStarsStayLinear) {
  // The name holds no "b", so the first pattern must fail however its stars are placed. A matcher
  // that went back to every earlier star would try a huge number of placements among 5000
  // characters before giving up. No time limit is checked, so a slow matcher shows only as a test
  // that does not end.
  const std::string name(5000, 'a');
  EXPECT_FALSE(GlobMatch("*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(GlobMatch("*a*a*a*a*a*a*a*a*", name));
}

// The template as given comes first, and the order of the forms is part of the result. Only the
// last component decides: the "." of "my.dir/" does not count, nor does one that opens the
// component, as in ".profile". A "." at the end, as in "a.", does count, and an empty last
// component gets no further forms.
TEST(TemplateForms, OnlyATemplateWithoutExtensionIsTriedWithZipAndThenZIP) {
  using V = std::vector<std::string>;
  EXPECT_EQ(TemplateForms("dl/archive"), (V{"dl/archive", "dl/archive.zip", "dl/archive.ZIP"}));
  EXPECT_EQ(TemplateForms("a*"), (V{"a*", "a*.zip", "a*.ZIP"}));
  EXPECT_EQ(TemplateForms(".profile"), (V{".profile", ".profile.zip", ".profile.ZIP"}));
  EXPECT_EQ(TemplateForms("my.dir/archive"), (V{"my.dir/archive", "my.dir/archive.zip", "my.dir/archive.ZIP"}));
  EXPECT_EQ(TemplateForms("a.zip"), (V{"a.zip"}));
  // Where "\" separates components too, the extension is looked for after it.
  EXPECT_EQ(TemplateForms("my.dir\\archive", "\\/"),
            (V{"my.dir\\archive", "my.dir\\archive.zip", "my.dir\\archive.ZIP"}));
  // With the default separators "\" is an ordinary character, so the whole text is one component
  // and its "." counts as the start of an extension.
  EXPECT_EQ(TemplateForms("my.dir\\archive"), (V{"my.dir\\archive"}));
  EXPECT_EQ(TemplateForms("a."), (V{"a."}));
  EXPECT_EQ(TemplateForms("*.*"), (V{"*.*"}));
  EXPECT_EQ(TemplateForms("dl/"), (V{"dl/"}));
  EXPECT_EQ(TemplateForms(""), (V{""}));
}

TEST(IsSearchableEntryPath, OnlyRelativePathsThatStayBeneath) {
  // These lie close to the refused forms: "..." and "..a" are ordinary names, a digit before ":"
  // is no drive, and a drive letter counts only at the very start, so "a/C:x" passes.
  for (const char* ok : {"a", "a.txt", "docs/guide/intro.txt", "...", "..a", "a..", ".hidden", "ab:c", "1:x", "a/C:x",
                         "\xC3\xA9t\xC3\xA9", "\xFF\xFE"}) {
    EXPECT_TRUE(IsSearchableEntryPath(ok)) << ok;
  }
  // The last two strings are given their lengths because a string built from the bare literal
  // would end at the NUL: "a\0b" would shrink to "a", which is accepted, and the NUL rule would go
  // untested.
  const std::vector<std::string> refused = {"",
                                            "/",
                                            "/etc/x",
                                            "../x",
                                            "a/../../x",
                                            "a/..",
                                            "..",
                                            ".",
                                            "./a",
                                            "a/./b",
                                            "a//b",
                                            "a/",
                                            "//a",
                                            "a\\b",
                                            "\\a",
                                            "C:x",
                                            "c:",
                                            "z:/x",
                                            "a:b",
                                            std::string("a\0b", 3),
                                            std::string("\0", 1)};
  for (const std::string& bad : refused) EXPECT_FALSE(IsSearchableEntryPath(bad)) << bad;
}

// The first argument is the CRC of the bytes before the block, or 0 at the start, so a result can
// be passed straight back in to continue.
TEST(Crc32, KnownVectorsAndAnyBlockSplit) {
  EXPECT_EQ(Crc32Update(0, "", 0), 0u);
  EXPECT_EQ(Crc32Update(0, "a", 1), 0xE8B7BE43u);
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Crc32Update(0, fox.data(), fox.size()), 0x414FA339u);
  // Both ends are included, so the 43 bytes are cut in 44 ways, and in the first and the last one
  // block is empty and must leave the value unchanged.
  for (std::size_t split = 0; split <= fox.size(); ++split) {
    EXPECT_EQ(Crc32Update(Crc32Update(0, fox.data(), split), fox.data() + split, fox.size() - split), 0x414FA339u);
  }
}

}  // namespace
}  // namespace korvan
