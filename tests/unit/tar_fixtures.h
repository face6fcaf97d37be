// Tar archives built byte by byte: ustar records of any name, type and link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvan::testing {

// A number as a ustar field holds it: width - 1 octal digits and a NUL.
inline std::string TarOctal(std::uint64_t value, std::size_t width) {
  std::string text(width, '\0');
  for (std::size_t i = width - 1; i-- > 0;) {
    text[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  return text;
}

// One member of a ustar archive, mode 0644, owner and group 0: its header
// (type '0' a regular file, '1' a hard link, '2' a symbolic link, '5' a
// directory...), its data and the zeros that fill its last block.
inline std::string UstarMember(std::string_view name, std::string_view data, std::int64_t time, char type = '0',
                               std::string_view link = {}) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 8, TarOctal(0644, 8));
  h.replace(108, 8, TarOctal(0, 8));
  h.replace(116, 8, TarOctal(0, 8));
  h.replace(124, 12, TarOctal(data.size(), 12));
  h.replace(136, 12, TarOctal(static_cast<std::uint64_t>(time), 12));
  h.replace(148, 8, std::string(8, ' '));
  h[156] = type;
  h.replace(157, link.size(), link);
  h.replace(257, 8,
            std::string("ustar\0"
                        "00",
                        8));
  unsigned sum = 0;
  for (const unsigned char c : h) sum += c;
  h.replace(148, 8, TarOctal(sum, 7) + ' ');
  return h + std::string(data) + std::string((512 - data.size() % 512) % 512, '\0');
}

// The two zero blocks that end a tar archive.
inline std::string TarEnd() { return std::string(1024, '\0'); }

}  // namespace korvan::testing
