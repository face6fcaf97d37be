#pragma once

#include <string>

#include "platform/platform.h"

namespace korvan {

// The host's file system as DOS would see it.
class PosixDosFiles final : public DosFiles {
 public:
  PosixDosFiles();
  ~PosixDosFiles() override;
  DosError FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) override;
  DosError FindNext(SearchResult& result) override;
  DosError GetAttributes(std::string_view path, std::uint16_t& attributes) override;
  DosError Open(std::string_view path, FileHandle& handle) override;
  DosError Create(std::string_view path, FileHandle& handle) override;
  DosError Seek(FileHandle handle, std::uint32_t position) override;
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
  // directory resolved, its name as an existing one or as given.
  DosError ResolveForCreate(std::string_view dosPath, std::string& hostPath);
};

}  // namespace korvan
