// What DOS gives the program: error codes, attribute bits, and the packed
// date and time.
#pragma once

#include <cstdint>

namespace korvan {

// The last DOS error: 0 for success.
using DosError = std::uint16_t;

namespace dos_error {
inline constexpr DosError kNone = 0;
inline constexpr DosError kFileNotFound = 2;
inline constexpr DosError kPathNotFound = 3;
inline constexpr DosError kTooManyOpenFiles = 4;
inline constexpr DosError kAccessDenied = 5;
inline constexpr DosError kInvalidHandle = 6;
inline constexpr DosError kNotEnoughMemory = 8;
inline constexpr DosError kInvalidFormat = 11;
inline constexpr DosError kInvalidDrive = 15;
inline constexpr DosError kNoMoreFiles = 18;
inline constexpr DosError kReadFault = 30;  // a read that the device refuses
inline constexpr DosError kFileExists = 80;
inline constexpr DosError kDiskWrite = 101;  // a write that cannot complete
inline constexpr DosError kHeapOverflow = 203;
// No DOS code: the host's answer that a path no longer names the file that
// was read or compared, which therefore stays.
inline constexpr DosError kFileChanged = 0x100;
// No DOS code either: the host's answer that no trash on the file's own file
// system can take the file (a file is never copied into a trash), which
// therefore stays.
inline constexpr DosError kNoTrash = 0x101;
// Nor for a directory that still holds something, which therefore stays.
inline constexpr DosError kDirectoryNotEmpty = 0x102;
// Nor for the host's answer that it cannot do this here at all (and changed
// nothing).
inline constexpr DosError kUnsupported = 0x103;
}  // namespace dos_error

namespace attribute {
inline constexpr std::uint8_t kReadOnly = 1;
inline constexpr std::uint8_t kHidden = 2;
inline constexpr std::uint8_t kSystem = 4;
inline constexpr std::uint8_t kVolumeLabel = 8;
inline constexpr std::uint8_t kDirectory = 16;
inline constexpr std::uint8_t kArchive = 32;
inline constexpr std::uint8_t kAnyEntry = 63;
}  // namespace attribute

// The packed DOS date and time as one value: the time word is the low half,
// the date word the high half. The program never decodes them.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;

  static constexpr DosDateTime FromPacked(std::uint32_t v) {
    return {static_cast<std::uint16_t>(v & 0xFFFF), static_cast<std::uint16_t>(v >> 16)};
  }
  constexpr std::uint32_t Packed() const { return (std::uint32_t{date} << 16) | time; }
  friend constexpr bool operator==(DosDateTime, DosDateTime) = default;
};

}  // namespace korvan
