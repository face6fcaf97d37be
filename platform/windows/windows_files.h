#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/erase_moments.h"
#include "platform/platform.h"

namespace korvan {

// The Windows file system as DOS would see it: "\" paths with drive letters,
// names matched without regard to case by the DOS rules, a long name seen
// through its short name, attributes and times as DOS gives them,
// read-only enforced by the host itself, and devices never touched.
class WindowsDosFiles final : public DosFiles {
 public:
  struct Options {
    // Called at the moment an erase-if-unchanged has checked the file it
    // holds open and is about to delete it (for tests).
    EraseHook eraseHook;
  };
  WindowsDosFiles();
  explicit WindowsDosFiles(Options options);
  ~WindowsDosFiles() override;
  WindowsDosFiles(const WindowsDosFiles&) = delete;
  WindowsDosFiles& operator=(const WindowsDosFiles&) = delete;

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
  // The Recycle Bin (windows_recycle.h).
  HostStatus TrashIfUnchanged(std::string_view path, const FileIdentity& expected) override;

  // The most files open at once, as a DOS runtime's table of handles has a
  // size: one more gives error 4.
  static constexpr std::size_t kMaxOpenFiles = 1024;

  struct Impl;

 private:
  DosError EraseChecked(std::string_view path, const FileIdentity* expected);

  friend class WindowsFilesProbe;
  std::unique_ptr<Impl> impl_;
};

// The host path of the existing file or directory that a DOS path names,
// found as WindowsDosFiles finds it: the archiver stand-in resolves the
// paths korvan gives it the same way.
DosError ResolveExistingDosPath(std::string_view dosPath, std::wstring& hostPath);

}  // namespace korvan
