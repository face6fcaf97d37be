// The marked files that korvan hands the archiver: the escaped paths and the
// list of identities, written and read back, and every text that is no such
// list refused.
#include <gtest/gtest.h>

#include "runner/archiver_protocol.h"

namespace korvan {
namespace {

// Pins the text form in which a list of marked files travels: one line for each file, with the
// identity's numbers, a blank, the escaped path and a line feed. The path escaping is tested alone
// first, through EscapePath and UnescapePath, and then whole lists go through FormatMarkedFiles
// and ParseMarkedFiles. Both readers return an optional, so a refused text is told apart from a
// list that is merely empty. Identity supplies the file identities for the lists, and only the
// inode and the nanoseconds vary.
FileIdentity Identity(std::uint64_t inode, std::int32_t nanoseconds = 5) {
  FileIdentity id;
  id.device = 2049;
  id.inode = inode;
  id.size = 1234;
  id.modifiedSeconds = 1654589350;
  id.modifiedNanoseconds = nanoseconds;
  return id;
}

TEST(MarkedFiles, PathsAreOneWordOfPrintableAsciiAndComeBackWhole) {
  // The nul case gives its length, 8, because a string made from the bare literal would end at the
  // zero byte.
  const struct {
    std::string path, word;
  } cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {".\\A.TXT", ".\\A.TXT"},
      {"with blank", "with%20blank"},
      {"100%", "100%25"},
      {"line\r\nbreak", "line%0D%0Abreak"},
      {"\x1b[2J\x07", "%1B[2J%07"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"\x7f\xff", "%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapePath(c.path), c.word) << c.word;
    EXPECT_EQ(UnescapePath(c.word), c.path) << c.word;
  }
  EXPECT_EQ(UnescapePath("caf%c3%a9"), "caf\xc3\xa9") << "lower-case hex digits are read too";
}

TEST(MarkedFiles, AWordThatIsNoEscapedPathIsRefused) {
  // Bytes that EscapePath would have escaped are refused when they stand raw. In "%%41" the second
  // percent sign is no hex digit, so the word fails although "%41" alone is well formed.
  for (const char* word : {"", "%", "%4", "%G1", "a%4", "two words", "tab\there", "\x1b", "caf\xc3\xa9", "%%41"}) {
    EXPECT_FALSE(UnescapePath(word).has_value()) << word;
  }
}

TEST(MarkedFiles, AListComesBackAsItWasWritten) {
  const std::vector<std::vector<MarkedFile>> lists = {
      {},
      {{".\\A.TXT", Identity(7)}},
      {{"sub/x.txt", Identity(8, 0)}, {"two words \x1b.txt", Identity(9, 999999999)}, {"%", Identity(10)}},
  };
  for (const auto& list : lists) {
    const std::string text = FormatMarkedFiles(list);
    EXPECT_EQ(ParseMarkedFiles(text), list) << text;
  }
  // The nanoseconds are a plain count and no decimal fraction: 5 is written as ".5", without
  // leading zeros.
  EXPECT_EQ(FormatMarkedFiles({{"a b", Identity(7)}}), "2049:7:1234:1654589350.5 a%20b\n");
}

TEST(MarkedFiles, ATextThatIsNoListIsRefused) {
  const std::string good = "2049:7:1234:1654589350.5 A.TXT\n";
  // 1000000000 nanoseconds is one more than the largest value read back above. The last two texts
  // begin with a good line, yet the whole text is refused and no partial list comes back.
  for (const std::string& text : {
           std::string("2049:7:1234:1654589350.5 A.TXT"),      // cut short: no line end
           std::string("2049:7:1234:1654589350.5 A.TXT\r\n"),  // a CR is no part of a path
           std::string("2049:7:1234:1654589350.5\n"),          // no path
           std::string("2049:7:1234:1654589350.5 \n"),         // an empty path
           std::string("2049:7:1234:1654589350.5  A.TXT\n"),   // two blanks
           std::string("2049:7:1234 A.TXT\n"),                 // no time
           std::string("2049:7:1234:1654589350.1000000000 A.TXT\n"),
           std::string("x:7:1234:1654589350.5 A.TXT\n"),
           std::string("2049:7:1234:1654589350.5 A.TXT extra\n"),
           std::string("2049:7:1234:1654589350.5 A%2.TXT\n"),
           std::string("\n"),
           good + "\n",
           good + "2049:7:1234:1654589350.5 B.TXT",
       }) {
    EXPECT_FALSE(ParseMarkedFiles(text).has_value()) << text;
  }
  EXPECT_TRUE(ParseMarkedFiles(good).has_value());
}

}  // namespace
}  // namespace korvan
