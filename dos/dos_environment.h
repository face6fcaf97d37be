// The environment block that a DOS program is given, in the layout DOS
// keeps it: the same on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

// The most bytes of environment texts that a DOS environment block holds.
inline constexpr std::size_t kEnvironmentTextBytes = 32768;
// The longest environment text, NAME=value, that DOS holds.
inline constexpr std::size_t kLongestEnvironmentText = 255;

// Packs texts already in code page 437: each ended by a zero byte, as many
// as fit (one that no longer fits is left out whole, never cut), then an
// empty text, the count 1 as a 16-bit word, and the program's path ended by
// a zero byte. With no text at all the list is still ended by two zero
// bytes.
std::vector<std::uint8_t> PackEnvironmentBlock(const std::vector<std::string>& texts, std::string_view programPath);

}  // namespace korvan
