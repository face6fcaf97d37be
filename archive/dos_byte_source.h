// An open archive of the DOS view as a byte source. DOS seeks to 32-bit
// positions only: bytes beyond 4 GiB cannot be reached, so they read as the
// end of the file, and such an archive never reads as complete.
#pragma once

#include <algorithm>
#include <cstdint>

#include "archive/byte_source.h"
#include "platform/platform.h"

namespace korvan {

class DosByteSource final : public ByteSource {
 public:
  DosByteSource(DosFiles& files, FileHandle handle) : files_(files), handle_(handle) {}

  // The DOS error of the first operation that failed, 0 while none has.
  DosError error() const { return error_; }

  bool Size(std::uint64_t& size) override { return Check(files_.FileSize(handle_, size)); }

  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    constexpr std::uint64_t kReach = 0xFFFFFFFFu;
    if (offset > kReach) return true;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, kReach - offset));
    if (count == 0) return true;
    if (!Check(files_.Seek(handle_, static_cast<std::uint32_t>(offset)))) return false;
    if (!Check(files_.Read(handle_, buffer, count, got))) return false;
    got = std::min(got, count);
    return true;
  }

 private:
  bool Check(const HostStatus& status) {
    if (!status.ok() && error_ == dos_error::kNone) error_ = status.code();
    return status.ok();
  }

  DosFiles& files_;
  FileHandle handle_;
  DosError error_ = dos_error::kNone;
};

}  // namespace korvan
