// What makes a file on disk the one that was read and compared: its device
// and inode, its size and its modification time to the nanosecond. Two
// identities are equal exactly when the file is unchanged. korvan hands the
// identity of the archive it read to the archiver in its environment, as
// <dev>:<ino>:<size>:<mtime_sec>.<mtime_nsec> in decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

inline constexpr const char* kArchiveIdentityVariable = "KORVAN_ARCHIVE_IDENTITY";

std::string FormatFileIdentity(const FileIdentity& identity);
// Nothing for a text that is not exactly such a value.
std::optional<FileIdentity> ParseFileIdentity(std::string_view text);

}  // namespace korvan
