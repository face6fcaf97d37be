#include "text/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "text/cp437.h"

namespace korvan {
namespace {

struct DecodeCase {
  std::string bytes;
  std::size_t length;  // 0: no sequence begins at the first byte
  char32_t cp;
};

// The bytes in hex: a case's name in the test list stays the same from one
// build to the next (the default prints the object's bytes, pointers and all).
std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex.empty() ? "(none)" : hex;
}

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << HexOf(c.bytes); }

class DecodeUtf8At_ : public ::testing::TestWithParam<DecodeCase> {};

// Each form of a sequence, its limits, and each way a sequence fails.
TEST_P(DecodeUtf8At_, GivesTheCodePointAndLengthOrNone) {
  const DecodeCase& c = GetParam();
  char32_t cp = 0xABCD;
  EXPECT_EQ(DecodeUtf8At(c.bytes, 0, cp), c.length);
  if (c.length != 0) {
    EXPECT_EQ(cp, c.cp);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeUtf8At_,
    ::testing::Values(DecodeCase{"A", 1, U'A'}, DecodeCase{std::string(1, '\0'), 1, 0}, DecodeCase{"\x7F", 1, 0x7F},
                      DecodeCase{"\xC2\x80", 2, 0x80}, DecodeCase{"\xC3\xA9x", 2, 0xE9},
                      DecodeCase{"\xDF\xBF", 2, 0x7FF}, DecodeCase{"\xE0\xA0\x80", 3, 0x800},
                      DecodeCase{"\xE2\x82\xAC", 3, 0x20AC}, DecodeCase{"\xEF\xBF\xBF", 3, 0xFFFF},
                      DecodeCase{"\xF0\x90\x80\x80", 4, 0x10000}, DecodeCase{"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
                      // a continuation byte alone, and leads that begin nothing
                      DecodeCase{"\x80", 0, 0}, DecodeCase{"\xBF", 0, 0}, DecodeCase{"\xC0\xAF", 0, 0},
                      DecodeCase{"\xC1\xBF", 0, 0}, DecodeCase{"\xF5\x80\x80\x80", 0, 0}, DecodeCase{"\xFF", 0, 0},
                      // cut short, or broken by a byte that continues nothing
                      DecodeCase{"\xC3", 0, 0}, DecodeCase{"\xE2\x82", 0, 0}, DecodeCase{"\xF0\x90\x80", 0, 0},
                      DecodeCase{"\xE2\x82X", 0, 0}, DecodeCase{"\xC3\xC3\xA9", 0, 0},
                      // overlong forms, surrogates, beyond Unicode
                      DecodeCase{"\xE0\x9F\xBF", 0, 0}, DecodeCase{"\xF0\x8F\xBF\xBF", 0, 0},
                      DecodeCase{"\xED\xA0\x80", 0, 0}, DecodeCase{"\xED\xBF\xBF", 0, 0},
                      DecodeCase{"\xF4\x90\x80\x80", 0, 0}));

TEST(DecodeUtf8At, ReadsAtTheGivenPlaceAndNoFurtherThanTheText) {
  const std::string text = "a\xC3\xA9\xE2\x82";
  char32_t cp = 0;
  EXPECT_EQ(DecodeUtf8At(text, 1, cp), 2u);
  EXPECT_EQ(cp, 0xE9u);
  EXPECT_EQ(DecodeUtf8At(text, 3, cp), 0u);  // the text ends inside the sequence
  EXPECT_EQ(DecodeUtf8At(text, 2, cp), 0u);  // a continuation byte
}

struct ConvertCase {
  std::string utf8;
  std::string cp437;
  bool ok;
};

void PrintTo(const ConvertCase& c, std::ostream* out) { *out << HexOf(c.utf8); }

class Utf8ToCp437_ : public ::testing::TestWithParam<ConvertCase> {};

// A malformed sequence becomes one kUnmappable for its first byte and the
// continuation bytes that follow it (as many as that byte announces); what
// comes after is read afresh.
TEST_P(Utf8ToCp437_, WritesEachCharacterOrOneUnmappablePerMalformedSequence) {
  const ConvertCase& c = GetParam();
  bool ok = !c.ok;
  EXPECT_EQ(Utf8ToCp437(c.utf8, &ok), c.cp437);
  EXPECT_EQ(ok, c.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ToCp437_,
    ::testing::Values(ConvertCase{"PLAIN.TXT", "PLAIN.TXT", true}, ConvertCase{"caf\xC3\xA9", "caf\x82", true},
                      ConvertCase{"\xE2\x82\xAC", "\x1A", false},  // the euro sign: no character of code page 437
                      ConvertCase{"\xE2\x82X",
                                  "\x1A"
                                  "X",
                                  false},
                      ConvertCase{"\x80\x80", "\x1A\x1A", false}, ConvertCase{"\xC0\xAF", "\x1A\x1A", false},
                      ConvertCase{"\xF8\x80", "\x1A\x1A", false}, ConvertCase{"\xED\xA0\x80z", "\x1Az", false},
                      ConvertCase{"\xF4\x90\x80\x80", "\x1A", false}, ConvertCase{"\xE0\x80\x80", "\x1A", false},
                      ConvertCase{"\xC3\xC3\xA9", "\x1A\x82", false}, ConvertCase{"\xF0\x90\x80", "\x1A", false}));

}  // namespace
}  // namespace korvan
