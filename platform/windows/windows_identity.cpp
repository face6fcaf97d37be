/*
 * Turns the handle information of a file into the program's identity record, widening each high
 * half to 64 bits before the shift that joins it to its low half.
 */
#include "platform/windows/windows_identity.h"

namespace korvan {
namespace {

// Seconds from 1601-01-01, where file times count from, to 1970-01-01.
constexpr std::int64_t kEpochSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

}  // namespace

FileIdentity IdentityOfInformation(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
  // Ticks of 116444736000000015 give 11644473600 - 11644473600 = 0 seconds here, and the remainder
  // 15 gives 1500 nanoseconds below.
  id.modifiedSeconds = ticks / kTicksPerSecond - kEpochSeconds;
  id.modifiedNanoseconds = static_cast<std::int32_t>(ticks % kTicksPerSecond * 100);
  return id;
}

}  // namespace korvan
