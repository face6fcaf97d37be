#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/posix/posix_checked_erase.h"
#include "platform/posix/posix_directory_cache.h"

namespace korvan {

// The host's file system as DOS would see it: "\" paths resolved without
// regard to case, only the names DOS can list, attributes and times as DOS
// gives them, read-only enforced, and reads through a buffer per handle.
class PosixDosFiles final : public DosFiles {
 public:
  struct Options {
    // How an erase-if-unchanged takes a file aside (see
    // posix_checked_erase.h).
    PosixEraseOptions erase;
    // How the DOS view keeps its directories' listings: kept between uses,
    // as a run uses them, or read for each (kReadEachUse), which the
    // contract tests hold to the same answers; its clock and the host's
    // change reports (docs/directory-cache.md).
    ListingOptions directories;
  };
  PosixDosFiles();
  explicit PosixDosFiles(const Options& options);
  ~PosixDosFiles() override;
  PosixDosFiles(const PosixDosFiles&) = delete;
  PosixDosFiles& operator=(const PosixDosFiles&) = delete;

  HostStatus FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) override;
  HostStatus FindNext(SearchResult& result) override;
  HostStatus GetAttributes(std::string_view path, std::uint16_t& attributes) override;
  HostStatus Open(std::string_view path, FileHandle& handle) override;
  HostStatus Create(std::string_view path, FileHandle& handle) override;
  HostStatus Seek(FileHandle handle, std::uint32_t position) override;
  HostStatus FileSize(FileHandle handle, std::uint64_t& size) override;
  HostStatus Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) override;
  HostStatus WriteBytes(FileHandle handle, std::string_view bytes) override;
  HostStatus Close(FileHandle handle) override;
  HostStatus GetFileTime(FileHandle handle, DosDateTime& dateTime) override;
  HostStatus SetFileTime(FileHandle handle, DosDateTime dateTime) override;
  HostStatus Erase(std::string_view path) override;
  HostStatus Identify(std::string_view path, FileIdentity& identity) override;
  HostStatus IdentifyOpen(FileHandle handle, FileIdentity& identity) override;
  HostStatus CreateNew(std::string_view path, FileHandle& handle) override;
  HostStatus EraseIfUnchanged(std::string_view path, const FileIdentity& expected) override;
  // The trash of the freedesktop.org Trash standard (posix_trash.h).
  HostStatus TrashIfUnchanged(std::string_view path, const FileIdentity& expected) override;

 private:
  friend class PosixFilesProbe;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvan
