// The glyphs that a DOS screen shows for the control bytes, and names written
// for the screen with them.
#include <gtest/gtest.h>

#include <string>

#include "text/cp437.h"

namespace korvan {
namespace {

// The UTF-8 bytes of a character of the basic plane.
std::string Utf8Of(char16_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  // The lead byte takes the bits above the low six and the second byte takes those six, so U+00E9
  // gives C3 A9.
  if (c < 0x800) return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  // Three bytes reach U+FFFF, the most a char16_t holds; U+2302, the house looked for in the last
  // test, gives E2 8C 82.
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

TEST(ControlGlyph, EveryControlByteHasTheGlyphOfTheDosScreen) {
  // The index is the byte itself. Byte 0 has a real glyph, the blank, which keeps it apart from
  // the result 0 that means no glyph.
  constexpr char16_t kExpected[32] = {
      u' ', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
      u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
  };
  for (unsigned b = 0; b < 32; ++b) EXPECT_EQ(ControlGlyph(static_cast<unsigned char>(b)), kExpected[b]) << b;
  EXPECT_EQ(ControlGlyph(0x7F), u'⌂');
  // 32, 126 and 128 stand just outside the two control ranges, so a limit that is off by one fails
  // here.
  for (unsigned b : {32u, 65u, 126u, 128u, 255u}) EXPECT_EQ(ControlGlyph(static_cast<unsigned char>(b)), 0) << b;
}

TEST(AppendNameAsUtf8, ControlBytesBecomeGlyphsAndNothingElseChanges) {
  struct Case {
    const char* what;
    std::string name;
    bool utf8;
    std::string expected;
  };
  // The name with byte 0 in it needs its explicit length of 4, since a string built from the bare
  // literal would end after the A.
  const Case cases[] = {
      {"plain", "A.TXT", false, "A.TXT"},
      {"an escape sequence", "\x1B[1A\x1B[2K\r", false, "←[1A←[2K♪"},
      {"byte 0 as a blank, 127 as a house", std::string("A\0B\x7F", 4), false, "A B⌂"},
      {"the bell and the line ends", "\a\r\n\t\b", false, "•♪◙○◘"},
      {"the upper half of code page 437", "\x8E\xE1", false, "Äß"},
      {"UTF-8 passes as it is", "Ä\x01ß", true, "Ä☺ß"},
      {"UTF-8 control bytes too", "\x1B]0;x\x07", true, "←]0;x•"},
  };
  for (const Case& c : cases) {
    // Text already in the string shows that the name is added to it and does not replace it.
    std::string out = "before ";
    AppendNameAsUtf8(out, c.name, c.utf8);
    EXPECT_EQ(out, "before " + c.expected) << c.what;
  }
}

TEST(AppendNameAsUtf8, NoByteBelow32Or127IsLeft) {
  std::string all;
  // In byte order no lead byte is followed by its continuation, so the UTF-8 pass also covers
  // malformed text. The counter is an int because an unsigned char would never reach 256.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (bool utf8 : {false, true}) {
    std::string out;
    AppendNameAsUtf8(out, all, utf8);
    for (char ch : out) {
      // Where char is signed, a byte from 0x80 up would be negative and fail the test against 32
      // without this cast.
      auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 32 && b != 127) << static_cast<int>(b) << (utf8 ? " (UTF-8)" : "");
    }
    // The loop above would also pass on empty output; this demands that 127 was replaced and not
    // dropped.
    EXPECT_NE(out.find(Utf8Of(u'⌂')), std::string::npos);
  }
}

}  // namespace
}  // namespace korvan
