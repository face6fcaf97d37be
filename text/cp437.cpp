#include "text/cp437.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/utf8.h"

namespace korvan {
namespace {

constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// What a DOS screen shows for the bytes below 32.
constexpr std::array<char16_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
constexpr char16_t kDeleteGlyph = 0x2302;  // 7F

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The bytes of a malformed sequence at s[i], which stand for one character
// code page 437 cannot write: its first byte and the continuation bytes that
// follow it, no more than that byte announces.
std::size_t MalformedLength(std::string_view s, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  const std::size_t extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
  std::size_t n = 1;
  while (n <= extra && i + n < s.size() && (static_cast<std::uint8_t>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  AppendCp437AsUtf8(out, cp437);
  return out;
}

void AppendCp437AsUtf8(std::string& out, std::string_view cp437) {
  out.reserve(out.size() + cp437.size());
  std::size_t i = 0;
  while (i < cp437.size()) {
    // A run of ASCII bytes goes in whole: they are the same in UTF-8.
    // Eight bytes at a time while none has its top bit set.
    std::size_t end = i;
    for (std::uint64_t word; end + 8 <= cp437.size(); end += 8) {
      std::memcpy(&word, cp437.data() + end, 8);
      if (word & 0x8080808080808080u) break;
    }
    while (end < cp437.size() && static_cast<std::uint8_t>(cp437[end]) < 0x80) ++end;
    out.append(cp437.data() + i, end - i);
    if (end == cp437.size()) break;
    AppendUtf8(out, kUpperHalf[static_cast<std::uint8_t>(cp437[end]) - 0x80]);
    i = end + 1;
  }
}

char16_t ControlGlyph(unsigned char byte) {
  if (byte < kControlGlyphs.size()) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  return 0;
}

void AppendNameAsUtf8(std::string& out, std::string_view name, bool utf8) {
  out.reserve(out.size() + name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A run of printable ASCII bytes goes in whole.
    std::size_t end = i;
    while (end < name.size() && static_cast<std::uint8_t>(name[end]) >= 0x20 &&
           static_cast<std::uint8_t>(name[end]) < 0x7F) {
      ++end;
    }
    out.append(name.data() + i, end - i);
    if (end == name.size()) break;
    i = end;
    const char ch = name[i];
    auto b = static_cast<std::uint8_t>(ch);
    if (char16_t glyph = ControlGlyph(b); glyph != 0) {
      AppendUtf8(out, glyph);
    } else if (b < 0x80 || utf8) {
      out += ch;
    } else {
      AppendUtf8(out, kUpperHalf[b - 0x80]);
    }
  }
}

std::string Utf8ToCp437(std::string_view utf8, bool* ok) {
  std::string out;
  out.reserve(utf8.size());
  if (ok) *ok = true;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t c = 0;
    const std::size_t n = DecodeUtf8At(utf8, i, c);
    if (n == 0) {
      c = 0xFFFFFFFF;
      i += MalformedLength(utf8, i);
    } else {
      i += n;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = kUnmappable;
    for (std::size_t k = 0; k < kUpperHalf.size(); ++k) {
      if (kUpperHalf[k] == c) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    if (mapped == kUnmappable && ok) *ok = false;
    out += mapped;
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII is UTF-8 as it is.
    if ((static_cast<unsigned char>(s[i]) & 0x80) == 0) {
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t n = DecodeUtf8At(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// The C1 controls U+0080 to U+009F of UTF-8 text (a terminal takes some of
// them as CSI, OSC, DCS and ST) as visible escapes "\u0080" to "\u009F".
std::string EscapeC1Controls(std::string utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = utf8.find('\xC2');
  if (at == std::string::npos) return utf8;
  std::string out;
  out.reserve(utf8.size() + 8);
  std::size_t from = 0;
  for (; at != std::string::npos; at = utf8.find('\xC2', at + 1)) {
    if (at + 1 >= utf8.size()) break;
    const auto next = static_cast<unsigned char>(utf8[at + 1]);
    if (next < 0x80 || next > 0x9F) continue;
    out.append(utf8, from, at - from);
    out += "\\u00";
    out += kHex[next >> 4];
    out += kHex[next & 15];
    from = at + 2;
  }
  out.append(std::string_view(utf8).substr(from));
  return out;
}

}  // namespace

// A name as the report shows it: UTF-8 as it is, other bytes as code page
// 437, each control byte as its glyph, each C1 control as an escape.
std::string ShownEntryName(std::string_view rawName) {
  std::string shown;
  AppendNameAsUtf8(shown, rawName, IsValidUtf8(rawName));
  return EscapeC1Controls(std::move(shown));
}

}  // namespace korvan
