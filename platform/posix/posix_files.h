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
  DosError Identify(std::string_view path, FileIdentity& identity) override;
  DosError IdentifyOpen(FileHandle handle, FileIdentity& identity) override;
  DosError CreateNew(std::string_view path, FileHandle& handle) override;
  DosError EraseIfUnchanged(std::string_view path, const FileIdentity& expected) override;
  // The trash of the freedesktop.org Trash standard (posix_trash.h).
  DosError TrashIfUnchanged(std::string_view path, const FileIdentity& expected) override;

 private:
  friend class PosixFilesProbe;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvan
