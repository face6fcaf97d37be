// A host's files in which nothing is there and nothing can be made: every
// call fails or does nothing. A test's host derives from it and gives what
// its test needs.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_files.h"

namespace korvan::testing {

class NoHostFiles : public HostFiles {
 public:
  HostStatus ResolveDosPath(std::string_view, std::string&) override { return dos_error::kFileNotFound; }
  HostStatus ReadWholeFile(const std::string&, std::string&) override { return dos_error::kAccessDenied; }
  HostStatus RealPath(const std::string&, std::string&) override { return dos_error::kAccessDenied; }
  HostStatus OpenForReading(const std::string&, HostFile&, HostFileInfo&) override { return dos_error::kAccessDenied; }
  HostStatus Status(const std::string&, HostFileInfo&) override { return dos_error::kAccessDenied; }
  HostStatus LinkStatus(const std::string&, HostFileInfo&) override { return dos_error::kAccessDenied; }
  HostStatus StatusOfOpen(HostFile, HostFileInfo&) override { return dos_error::kAccessDenied; }
  HostStatus ReadAt(HostFile, std::uint64_t, void*, std::size_t, std::size_t&) override {
    return dos_error::kAccessDenied;
  }
  HostStatus CreateBeside(const std::string&, HostFile&, std::string&) override { return dos_error::kAccessDenied; }
  HostStatus CreateExclusive(const std::string&, HostFile&) override { return dos_error::kAccessDenied; }
  HostStatus CreateTemporary(HostFile&, std::string&) override { return dos_error::kAccessDenied; }
  HostStatus SetModifiedTime(const std::string&, std::int64_t, std::int32_t) override {
    return dos_error::kAccessDenied;
  }
  HostStatus Write(HostFile, const void*, std::size_t) override { return dos_error::kAccessDenied; }
  HostStatus CopyRange(HostFile, std::uint64_t, HostFile, std::uint64_t) override { return dos_error::kAccessDenied; }
  HostStatus KeepModeAndOwner(HostFile, const HostFileInfo&) override { return dos_error::kAccessDenied; }
  HostStatus Sync(HostFile) override { return dos_error::kAccessDenied; }
  HostStatus Close(HostFile) override { return dos_error::kAccessDenied; }
  Replaced ReplaceChecked(const std::string&, const std::string&, const FileIdentity&, HostStatus&) override {
    return Replaced::kFailed;
  }
  void Remove(const std::string&) override {}
  std::optional<std::string> Environment(const char*) override { return std::nullopt; }
  void CatchStopSignals() override {}
  int StopSignal() override { return 0; }
  [[noreturn]] void EndBySignal(int) override { std::abort(); }
};

// Files that are read, each from a copy of its bytes taken when it is opened
// (so that what happens to the file afterwards leaves the reading alone).
// The host gives Status and the bytes of the file that Status described.
class OpenedCopies : public NoHostFiles {
 public:
  HostStatus OpenForReading(const std::string& path, HostFile& file, HostFileInfo& info) override {
    if (HostStatus status = Status(path, info); !status.ok()) return status;
    file = next_++;
    open_[file] = BytesOf(path, info);
    return {};
  }
  HostStatus ReadAt(HostFile file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    const std::string& data = open_.at(file);
    got = offset >= data.size() ? 0 : std::min<std::size_t>(count, data.size() - offset);
    if (got > 0) data.copy(static_cast<char*>(buffer), got, offset);
    return {};
  }
  HostStatus Close(HostFile file) override {
    if (open_.erase(file) != 1) return dos_error::kInvalidHandle;
    return {};
  }

 protected:
  virtual std::string BytesOf(const std::string& path, const HostFileInfo& info) = 0;

 private:
  std::map<HostFile, std::string> open_;
  HostFile next_ = 3;
};

}  // namespace korvan::testing
