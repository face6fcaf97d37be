#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace korvan {

// The host's file system as DOS would see it: "\" paths resolved without
// regard to case, only the names DOS can list, attributes and times as DOS
// gives them, read-only enforced, and reads through a buffer per handle.
class PosixDosFiles final : public DosFiles {
 public:
  PosixDosFiles();
  ~PosixDosFiles() override;
  PosixDosFiles(const PosixDosFiles&) = delete;
  PosixDosFiles& operator=(const PosixDosFiles&) = delete;

  DosError FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) override;
  DosError FindNext(SearchResult& result) override;
  DosError GetAttributes(std::string_view path, std::uint16_t& attributes) override;
  DosError Open(std::string_view path, FileHandle& handle) override;
  DosError Create(std::string_view path, FileHandle& handle) override;
  DosError Seek(FileHandle handle, std::uint32_t position) override;
  DosError FileSize(FileHandle handle, std::uint64_t& size) override;
  DosError Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) override;
  DosError WriteBytes(FileHandle handle, std::string_view bytes) override;
  DosError Close(FileHandle handle) override;
  DosError GetFileTime(FileHandle handle, DosDateTime& dateTime) override;
  DosError SetFileTime(FileHandle handle, DosDateTime dateTime) override;
  DosError Erase(std::string_view path) override;

  // The host path of the existing file or directory that a DOS path names,
  // resolved as the DOS view resolves it. Shared with the archiver stand-in.
  DosError ResolveExisting(std::string_view dosPath, std::string& hostPath);
  // The host path at which a file of that DOS path would be created: its
  // directory resolved, its name as an existing one or as given. Fails with
  // 5 when the name stands for several host names.
  DosError ResolveForCreate(std::string_view dosPath, std::string& hostPath);

  // For tests: how many times a directory was read, how many reads and
  // writes reached the host's files, and how many system calls named a host
  // path (stat, open, unlink and the like, directories included).
  std::uint64_t DirectoryReads() const;
  std::uint64_t HostFileCalls() const;
  std::uint64_t HostPathCalls() const;
  // For tests: the monotonic clock, in nanoseconds, that times how long a
  // checked directory listing is used without a stat.
  void SetClockForTests(std::function<std::int64_t()> nanoseconds);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvan
