#include "text/unicode_names.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "text/utf8.h"

#ifdef KORVAN_HAVE_UTF8PROC
#include <utf8proc.h>
#endif

namespace korvan {
namespace {

// unzip's OEM to ISO table for 0x80 to 0xFF, as it writes the names of a
// FAT-made archive on a POSIX host; 0 where it writes no byte.
constexpr std::array<std::uint8_t, 128> kOemToIso = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 80
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0x00, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,  // 90
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // A0
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0, 0xA9, 0xA6, 0xA6, 0x2B, 0x2B, 0xA2, 0xA5, 0x2B,  // B0
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xE3, 0xC3, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0xA4,  // C0
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x69, 0xCD, 0xCE, 0xCF, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xCC, 0xAF,  // D0
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,  // E0
    0xAD, 0xB1, 0x3D, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xA0,  // F0
};

}  // namespace

namespace {

#ifdef KORVAN_HAVE_UTF8PROC
constexpr int kCompose = UTF8PROC_COMPOSE;
constexpr int kDecompose = UTF8PROC_DECOMPOSE;
#else
constexpr int kCompose = 0;  // without utf8proc no name has another form
constexpr int kDecompose = 0;
#endif

// The name in a normal form of utf8proc's options, when that differs from it.
std::optional<std::string> NormalForm(std::string_view utf8, int options) {
#ifdef KORVAN_HAVE_UTF8PROC
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::nullopt;
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()), static_cast<utf8proc_ssize_t>(utf8.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | options));
  if (n < 0) return std::nullopt;  // no valid UTF-8
  std::string normal(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  if (normal == utf8) return std::nullopt;
  return normal;
#else
  (void)utf8, (void)options;
  return std::nullopt;
#endif
}

}  // namespace

std::optional<std::string> ComposedForm(std::string_view utf8) { return NormalForm(utf8, kCompose); }

std::optional<std::string> DecomposedForm(std::string_view utf8) { return NormalForm(utf8, kDecompose); }

std::optional<std::string> OemToIsoForm(std::string_view name) {
  std::string out;
  bool changed = false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
      continue;
    }
    const std::uint8_t iso = kOemToIso[b - 0x80];
    if (iso == 0) return std::nullopt;
    out += static_cast<char>(iso);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::size_t TerminalColumns(std::string_view utf8) {
  std::size_t columns = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    // A printable ASCII character takes one column: no look-up.
    if (const auto b = static_cast<unsigned char>(utf8[i]); b >= 0x20 && b < 0x7F) {
      ++columns;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8At(utf8, i, cp);
    if (n == 0) {
      ++columns;
      ++i;
      continue;
    }
    i += n;
#ifdef KORVAN_HAVE_UTF8PROC
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    columns += width < 0 ? 1 : static_cast<std::size_t>(width);
#else
    ++columns;
#endif
  }
  return columns;
}

}  // namespace korvan
