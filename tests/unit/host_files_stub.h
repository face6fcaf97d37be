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
  DosError ResolveDosPath(std::string_view, std::string&) override { return 2; }
  bool ReadWholeFile(const std::string&, std::string&, std::string&) override { return false; }
  bool RealPath(const std::string&, std::string&, std::string&) override { return false; }
  bool OpenForReading(const std::string&, HostFile&, HostFileInfo&, std::string&) override { return false; }
  bool Status(const std::string&, HostFileInfo&, std::string&) override { return false; }
  bool LinkStatus(const std::string&, HostFileInfo&, std::string&) override { return false; }
  bool StatusOfOpen(HostFile, HostFileInfo&, std::string&) override { return false; }
  bool ReadAt(HostFile, std::uint64_t, void*, std::size_t, std::size_t&, std::string&) override { return false; }
  bool CreateBeside(const std::string&, HostFile&, std::string&, std::string&) override { return false; }
  bool CreateExclusive(const std::string&, HostFile&, std::string&) override { return false; }
  bool CreateTemporary(HostFile&, std::string&, std::string&) override { return false; }
  bool SetModifiedTime(const std::string&, std::int64_t, std::int32_t, std::string&) override { return false; }
  bool Write(HostFile, const void*, std::size_t, std::string&) override { return false; }
  bool CopyRange(HostFile, std::uint64_t, HostFile, std::uint64_t, std::string&) override { return false; }
  bool KeepModeAndOwner(HostFile, const HostFileInfo&, std::string&) override { return false; }
  bool Sync(HostFile, std::string&) override { return false; }
  bool Close(HostFile, std::string&) override { return false; }
  Replaced ReplaceChecked(const std::string&, const std::string&, const FileIdentity&, std::string&) override {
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
  bool OpenForReading(const std::string& path, HostFile& file, HostFileInfo& info, std::string& error) override {
    if (!Status(path, info, error)) return false;
    file = next_++;
    open_[file] = BytesOf(path, info);
    return true;
  }
  bool ReadAt(HostFile file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got,
              std::string&) override {
    const std::string& data = open_.at(file);
    got = offset >= data.size() ? 0 : std::min<std::size_t>(count, data.size() - offset);
    if (got > 0) data.copy(static_cast<char*>(buffer), got, offset);
    return true;
  }
  bool Close(HostFile file, std::string&) override { return open_.erase(file) == 1; }

 protected:
  virtual std::string BytesOf(const std::string& path, const HostFileInfo& info) = 0;

 private:
  std::map<HostFile, std::string> open_;
  HostFile next_ = 3;
};

}  // namespace korvan::testing
