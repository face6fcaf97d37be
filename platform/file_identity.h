// What makes a file on disk the one that was read and compared: its device
// and inode, its size and its modification time to the nanosecond. Two
// identities are equal exactly when the file is unchanged.
#pragma once

#include <cstdint>

namespace korvan {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int32_t modifiedNanoseconds = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  // The same file, whatever its contents and times now: one file on disk
  // stands for at most one entry.
  bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

}  // namespace korvan
