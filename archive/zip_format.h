// The records of a ZIP file as they lie on disk: their signatures, their
// fixed sizes, and the little-endian fields they are made of. Constants and
// readers only, for whatever reads an archive's headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvan::zip {

// Signatures, as the first four bytes of a record read as one 32-bit field:
// "PK" and the record's own word.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

// The fixed part of each record, before its names, extra fields and comments.
inline constexpr std::size_t kLocalHeaderBytes = 30;
inline constexpr std::size_t kCentralHeaderBytes = 46;
inline constexpr std::size_t kEndRecordBytes = 22;
inline constexpr std::size_t kZip64LocatorBytes = 20;
inline constexpr std::size_t kZip64EndRecordBytes = 56;
inline constexpr std::size_t kLongestComment = 0xFFFF;

// A 32-bit size or offset of this value is held in the zip64 extra field.
inline constexpr std::uint32_t kZip64Marker = 0xFFFFFFFFu;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

inline std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t U32(const std::uint8_t* p) { return U16(p) | (std::uint32_t{U16(p + 2)} << 16); }
inline std::uint64_t U64(const std::uint8_t* p) { return U32(p) | (std::uint64_t{U32(p + 4)} << 32); }

}  // namespace korvan::zip
