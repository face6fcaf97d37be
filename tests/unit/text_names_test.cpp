/*
 * Checks how DOS names are turned to upper case in code page 437, given a default extension and
 * cut to their directory. Tables pair inputs with exact results. The dot search and the extension
 * step share one table, because the place of the dot decides whether an extension is added.
 */
#include <gtest/gtest.h>

#include "text/names.h"

namespace korvan {
namespace {

// Some expected texts are split into several literals because a hex escape takes in every hex
// digit after it: "\x90" followed directly by "A" would be read as one longer number.
TEST(UpperString, LettersAndCodePage437) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"archive.zip", "ARCHIVE.ZIP"},
      {"09\\:*?./", "09\\:*?./"},
      {"\x84rger",
       "\x8E"
       "RGER"},
      {"\x8B\x8C\x8D", "III"},
      {"\x80\xA8\xE1", "\x80\xA8\xE1"},
      {"", ""},
      {"\x81\x82\x83\x85\x86\x87\x91\x94\x98\xA0\xA1\xA2\xA3\xA4\xA6\xA7",
       "\x9A\x90"
       "A"
       "A"
       "\x8F\x80\x92\x99"
       "Y"
       "AIOU"
       "\xA5"
       "AO"},
      {"{|}~\x7F", "{|}~\x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperString(c.in).Str(), c.out) << c.in;
}

TEST(UpperChar, EveryByteOutsideTheTwoRangesIsUnchanged) {
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    // Bytes in these two ranges may change and are left to the table above.
    if ((b >= 0x61 && b <= 0x7A) || (b >= 0x81 && b <= 0xA7)) continue;
    EXPECT_EQ(UpperChar(c), c) << b;
  }
  EXPECT_EQ(UpperChar('\x8E'), '\x8E');  // capitals of the range map to themselves
  EXPECT_EQ(UpperChar('\x9F'), '\x9F');
}

TEST(WithDefaultExtension, Table) {
  // The backslash comes 71 places after the dot, and the dot still counts as an extension, unlike
  // the one in ".\FOO".
  std::string longDot = "." + std::string(70, 'L') + "\\X";
  struct Case {
    std::string name;
    std::uint16_t dotPos;
    bool has;
    std::string result;
  } cases[] = {
      {"FOO", 0, false, "FOO.ZIP"},
      {"FOO.", 4, true, "FOO."},
      {"A.B.C", 4, true, "A.B.C"},
      {"*.*", 2, true, "*.*"},
      {"*", 0, false, "*.ZIP"},
      {"C:\\DIR.X\\FILE", 7, false, "C:\\DIR.X\\FILE.ZIP"},
      {".\\FOO", 1, false, ".\\FOO.ZIP"},
      {"..\\FOO", 2, false, "..\\FOO.ZIP"},
      {"", 0, false, ".ZIP"},
      {longDot, 1, true, longDot},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a position that the search fails to set is noticed. Positions count
    // from 1, and 0 means no dot.
    std::uint16_t dotPos = 99;
    EXPECT_EQ(FindExtensionDot(c.name, dotPos), c.has) << c.name;
    // The position is set even when the dot belongs to a directory: "C:\DIR.X\FILE" gives 7 and
    // false.
    EXPECT_EQ(dotPos, c.dotPos) << c.name;
    EXPECT_EQ(WithDefaultExtension(c.name, "ZIP").Str(), c.result) << c.name;
  }
}

TEST(WithDefaultExtension, ResultIsCutTo255) {
  std::string name(254, 'A');
  // With ".ZIP" the name would have 258 characters, so the cut at 255 leaves just the dot of the
  // extension.
  EXPECT_EQ(WithDefaultExtension(name, "ZIP").Str(), name + ".");
}

TEST(DirectoryOfPath, Table) {
  struct Case {
    std::string path, dir;
  } cases[] = {
      {"C:\\X\\Y.ZIP", "C:\\X"},
      {"\\X\\Y.ZIP", "\\X"},
      {"..\\Y.ZIP", ".."},
      {"C:\\Y.ZIP", "C:\\"},
      {"\\Y.ZIP", "\\"},
      {"C:Y.ZIP", "C:"},
      {"C:", "C:"},
      {"X\\", "X"},
      {"Y.ZIP", ""},
      {"A/B.ZIP", ""},
      {"", ""},
      {":", ":"},
  };
  // The backslash before the name is dropped, except where it stands for the root, as in
  // "C:\Y.ZIP". A forward slash does not separate directories here.
  for (const Case& c : cases) EXPECT_EQ(DirectoryOfPath(c.path).Str(), c.dir) << c.path;
}

}  // namespace
}  // namespace korvan
