/*
 * Computes a CRC-32 piece by piece from tables built at compile time. The main loop folds in eight
 * bytes per round, and a bytewise loop finishes the remaining zero to seven.
 */
#include "text/crc32.h"

#include <array>

namespace korvan {
namespace {

// Eight tables, so that eight bytes are folded in at a time.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Row s holds the effect of byte i followed by s zero bytes, so each row needs the one before
    // it.
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Undoes the previous call's final inversion, so blocks chain; a size of 0 returns crc
  // unchanged.
  crc = ~crc;
  while (size >= 8) {
    // Little-endian assembly, whatever the host's byte order.
    const std::uint32_t low = (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24)) ^ crc;
    const std::uint32_t high = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
    // The first byte has seven more behind it in the block, hence table 7; the last has none,
    // hence table 0.
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace korvan
