// The CRC-32 of ZIP archives (polynomial 0xEDB88320, reflected, inverted in
// and out).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvan {

// Goes on with a CRC over more bytes: start with 0, pass each result on for
// the next block; the result is the CRC of all the bytes so far.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace korvan
