// The archiver stand-in's list: its lines, the names korvan's table holds,
// how names are quoted in its messages, and which entries a list chooses
// (or why it is not clear enough to act on).
#include "tools/pkzip_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/memory_bytes.h"
#include "archive/zip_layout.h"
#include "zip_fixtures.h"

namespace pkzip {
namespace {

using Names = std::vector<std::string>;

// A line ends at LF, and one CR right before it goes with it; every other byte belongs to the
// name. What follows the last LF counts as a line only when it holds something, so
// "A.TXT\r\nB.TXT" gives two names and an ended list gives no extra empty one. Empty lines within
// are kept, so that ChooseEntries can refuse them.
TEST(ParseList, LinesEndedByCrLfOrLf) {
  struct Case {
    const char* what;
    std::string bytes;
    Names names;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"CR LF", "A.TXT\r\nB.TXT\r\n", {"A.TXT", "B.TXT"}},
      {"bare LF", "A.TXT\nB.TXT\n", {"A.TXT", "B.TXT"}},
      {"both", "A.TXT\r\nB.TXT\nC.TXT\r\n", {"A.TXT", "B.TXT", "C.TXT"}},
      {"the last line without an ending", "A.TXT\r\nB.TXT", {"A.TXT", "B.TXT"}},
      {"an empty line stays a line", "A.TXT\r\n\r\nB.TXT\r\n", {"A.TXT", "", "B.TXT"}},
      {"a lone CR is part of the name", "A\rB.TXT\r\n", {"A\rB.TXT"}},
      {"only the last CR before the LF goes", "A.TXT\r\r\n", {"A.TXT\r"}},
      {"blanks stay", " A.TXT \r\n", {" A.TXT "}},
      {"a lone ending is one empty line", "\r\n", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseList(c.bytes), c.names);
  }
}

// The order of the steps matters: the name is cut to 255 bytes before its last "/" is looked for,
// and to 12 after. With 250 x's and a "/", 251 bytes are used up, so only 4 of "abcdefgh.txt"
// remain and the key is "ABCD". A name that ends in "/" has an empty key.
TEST(TableKey, TheNameAfterTheLastSlashCutTo12InUpperCase) {
  struct Case {
    std::string raw;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"a.txt", "A.TXT"},
      {"dir/sub/readme.txt", "README.TXT"},
      {"dir\\file.txt", "DIR\\FILE.TXT"},  // only "/" separates directories
      {"averylongname.txt", "AVERYLONGNAM"},
      {"dir/", ""},
      {"\x84.txt", "\x8E.TXT"},  // code page 437: a-umlaut to A-umlaut
      // Only the first 255 bytes of a name are read: a "/" beyond them does
      // not count, and the name is what stands after the last one within.
      {"d/" + std::string(260, 'x') + "/b.txt", "XXXXXXXXXXXX"},
      {std::string(250, 'x') + "/abcdefgh.txt", "ABCD"},
  };
  for (const Case& c : cases) EXPECT_EQ(TableKey(c.raw), c.key) << c.raw;
}

TEST(Shown, NamesInQuotesWithControlBytesAsGlyphs) {
  EXPECT_EQ(Shown("A.TXT", NameMatch::kTable), "\"A.TXT\"");
  EXPECT_EQ(Shown("\x8E.TXT", NameMatch::kTable), "\"\xC3\x84.TXT\"") << "code page 437 as UTF-8";
  EXPECT_EQ(Shown("A\x01.TXT", NameMatch::kTable), "\"A\xE2\x98\xBA.TXT\"");
  EXPECT_EQ(Shown("dir/\xC3\xA4.txt", NameMatch::kWhole), "\"dir/\xC3\xA4.txt\"") << "UTF-8 as it is";
  // 0x84 cannot begin a UTF-8 sequence, so the whole name falls back to code page 437, where it is
  // a-umlaut.
  EXPECT_EQ(Shown("\x84.txt", NameMatch::kWhole), "\"\xC3\xA4.txt\"") << "other bytes read as code page 437";
  // The expected literal is split because a hex escape takes every hex digit that follows: "\xAAb"
  // would be read as one escape. The CR comes out as a note glyph, which keeps the message on one
  // line.
  EXPECT_EQ(Shown("a\rb", NameMatch::kWhole),
            "\"a\xE2\x99\xAA"
            "b\"");
  EXPECT_EQ(Shown("say \"hi\"", NameMatch::kWhole), "\"say \"hi\"\"") << "quotes within stay as they are";
}

// A layout of the given entry names.
struct Layout {
  // Builds a real archive in memory and reads it back, so that ChooseEntries is tried on what
  // korvan's reader makes of the names. The source ends with the constructor; the bytes and the
  // layout stay for the test.
  explicit Layout(const Names& names) {
    korvan::testing::ZipBuilder zip;
    for (const std::string& n : names) zip.Add(n, "data of " + n);
    bytes = zip.Finish();
    korvan::MemoryByteSource source(bytes);
    layout = korvan::ReadZipLayout(source);
  }
  std::string bytes;
  korvan::ZipLayout layout;
};

TEST(ChooseEntries, EachNameStandsForOneEntry) {
  struct Case {
    const char* what;
    Names entries;
    Names list;
    NameMatch match;
    std::vector<bool> removed;
  };
  // Each list here leaves at least one entry over, since a list that chooses them all is refused.
  const std::vector<Case> cases = {
      {"by the table's name, in any case",
       {"a.txt", "dir/b.txt", "c.txt"},
       {"B.TXT", "A.txt"},
       NameMatch::kTable,
       {true, true, false}},
      {"by a name cut to 12", {"averylongname.txt", "b.txt"}, {"AVERYLONGNAM"}, NameMatch::kTable, {true, false}},
      {"by the whole name, byte for byte",
       {"dir/a.txt", "a.txt", "A.TXT"},
       {"dir/a.txt", "A.TXT"},
       NameMatch::kWhole,
       {true, false, true}},
      {"the list's order does not matter",
       {"a.txt", "b.txt", "c.txt"},
       {"C.TXT", "A.TXT"},
       NameMatch::kTable,
       {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l(c.entries);
    std::vector<bool> removed;
    std::string error;
    EXPECT_TRUE(ChooseEntries(l.layout, c.list, removed, error, c.match)) << error;
    // The flags stand in the archive's order, one for each entry. Comparing whole vectors also
    // checks their number, so an entry that is kept needs its false.
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(error, "");
  }
}

TEST(ChooseEntries, AListNotClearEnoughIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    Names entries;
    Names list;
    NameMatch match;
    // Empty where the list is accepted; the expected return value is derived from this.
    std::string error;
  };
  // Their keys all differ, so a refusal in these cases comes from the list alone.
  const Names three = {"a.txt", "b.txt", "c.txt"};
  const std::vector<Case> cases = {
      {"an empty list", three, {}, NameMatch::kTable, "the list names no entry"},
      {"an empty line", three, {"A.TXT", ""}, NameMatch::kTable, "the list holds an empty line"},
      {"a name twice", three, {"A.TXT", "B.TXT", "A.TXT"}, NameMatch::kTable, "\"A.TXT\" is listed twice"},
      {"a name twice in another case", three, {"a.txt", "A.TXT"}, NameMatch::kTable, "\"A.TXT\" is listed twice"},
      {"two cases of a whole name are two names", {"a.txt", "A.TXT", "b"}, {"a.txt", "A.TXT"}, NameMatch::kWhole, ""},
      {"a name of no entry", three, {"A.TXT", "Z.TXT"}, NameMatch::kTable, "\"Z.TXT\" stands for no entry"},
      {"a whole name that is only the table's",
       {"dir/a.txt", "b"},
       {"a.txt"},
       NameMatch::kWhole,
       "\"a.txt\" stands for no entry"},
      {"a name of two entries",
       {"x/a.txt", "y/a.txt", "b.txt"},
       {"A.TXT"},
       NameMatch::kTable,
       "\"A.TXT\" stands for 2 entries"},
      // Of several faulty names, the first in the order of their keys is told.
      {"the first faulty name by key",
       three,
       {"Z.TXT", "B.TXT", "Y.TXT"},
       NameMatch::kTable,
       "\"Y.TXT\" stands for no entry"},
      {"every entry", three, {"A.TXT", "B.TXT", "C.TXT"}, NameMatch::kTable, "the list would remove every entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l(c.entries);
    std::vector<bool> removed;
    std::string error;
    EXPECT_EQ(ChooseEntries(l.layout, c.list, removed, error, c.match), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

// Leaves out the match argument: "f0.txt" must find "d0/F0.TXT", so the default has to ignore
// directory and case. The longest name, "F4998.TXT", has 9 characters, so the cut to 12 makes no
// two alike.
TEST(ChooseEntries, AListOfManyNames) {
  Names entries, list;
  for (int i = 0; i < 5000; ++i) entries.push_back("d" + std::to_string(i) + "/F" + std::to_string(i) + ".TXT");
  for (int i = 0; i < 5000; i += 2) list.push_back("f" + std::to_string(i) + ".txt");
  Layout l(entries);
  std::vector<bool> removed;
  std::string error;
  // Must end the test on failure, as the loop below indexes removed without a check of its size.
  ASSERT_TRUE(ChooseEntries(l.layout, list, removed, error)) << error;
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(removed[i], i % 2 == 0) << i;
}

// Hex digits count in either case, and a decoded "%" is not read again. A "%" without two hex
// digits behind it fails the word, and so does an empty word.
TEST(UnescapePathWord, PercentAndTwoHexDigitsStandForAByte) {
  struct Case {
    std::string word;
    bool ok;
    std::string path;
  };
  // The NUL case gives its length of 2, since a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"plain/path.zip", true, "plain/path.zip"},
      {"a%20b", true, "a b"},
      {"%2F%2f", true, "//"},
      {"%00x", true, std::string("\0x", 2)},
      {"%FF", true, "\xFF"},
      {"%25", true, "%"},
      {"", false, ""},
      {"a%2", false, ""},
      {"a%", false, ""},
      {"%G0", false, ""},
      {"%0g", false, ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that a success replaces the old path rather than adding to it.
    // After a failure its content is left unchecked.
    std::string path = "left over";
    EXPECT_EQ(UnescapePathWord(c.word, path), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.word;
    }
  }
}

}  // namespace
}  // namespace pkzip
