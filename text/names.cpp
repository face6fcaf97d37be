#include "text/names.h"

#include <array>

namespace korvan {
namespace {

// Upper case of the bytes 0x81 to 0xA7. A small letter with a capital of its
// own maps to it; the other accented small letters map to the plain capital.
constexpr std::array<std::uint8_t, 0xA7 - 0x81 + 1> kUpperCaseTable = {
    0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45,  // 81-8A
    0x49, 0x49, 0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99,  // 8B-94
    0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,  // 95-9E
    0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0x41, 0x4F,        // 9F-A7
};

WorkText Cut255(std::string_view s) { return WorkText(s); }

}  // namespace

char UpperChar(char c) {
  auto b = static_cast<std::uint8_t>(c);
  if (b >= 0x61 && b <= 0x7A) return static_cast<char>(b - 32);
  if (b >= 0x81 && b <= 0xA7) return static_cast<char>(kUpperCaseTable[b - 0x81]);
  return c;
}

WorkText UpperString(std::string_view s) {
  WorkText result = Cut255(s);
  for (std::size_t i = 0; i < result.Length(); ++i) result[i] = UpperChar(result[i]);
  return result;
}

bool FindExtensionDot(std::string_view name, std::uint16_t& dotPos) {
  name = name.substr(0, WorkText::kCapacity);  // a view of a temporary would dangle
  std::size_t last = name.rfind('.');
  dotPos = last == std::string_view::npos ? 0 : static_cast<std::uint16_t>(last + 1);
  if (dotPos == 0) return false;
  std::string_view after = name.substr(dotPos).substr(0, 64);
  return after.find('\\') == std::string_view::npos;
}

WorkText WithDefaultExtension(std::string_view name, std::string_view extension) {
  std::uint16_t dotPos = 0;
  WorkText result = Cut255(name);
  if (FindExtensionDot(name, dotPos)) return result;
  result.Append('.');
  result.Append(extension);
  return result;
}

WorkText DirectoryOfPath(std::string_view path) {
  path = path.substr(0, WorkText::kCapacity);
  std::size_t i = path.find_last_of(":\\");
  if (i == std::string_view::npos) return {};
  if (i == 0) return WorkText(path.substr(0, 1));
  if (path[i] == '\\' && path[i - 1] != ':') return WorkText(path.substr(0, i));
  return WorkText(path.substr(0, i + 1));
}

}  // namespace korvan
