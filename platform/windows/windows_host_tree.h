// Long-name mode's host tree on Windows: long names as the file system holds
// them, "\" and "/" both separators in a template, and entry paths reached
// beneath the archive's directory one component at a time, each opened
// relative to the directory before it and never through a reparse point.
// Names are UTF-8 here, converted from and to the UTF-16 of the file system.
#pragma once

#include "platform/erase_moments.h"
#include "platform/host_tree.h"

namespace korvan {

class WindowsHostTree final : public HostTree {
 public:
  struct Options {
    // Called at the moment an erase-if-unchanged has checked the file it
    // holds open and is about to delete it (for tests).
    EraseHook eraseHook;
  };
  WindowsHostTree() = default;
  explicit WindowsHostTree(Options options) : options_(std::move(options)) {}

  HostStatus ListDirectory(std::string_view directory, std::vector<std::string>& names) override;
  HostStatus Stat(std::string_view path, NodeInfo& info) override;
  HostStatus OpenBase(std::string_view directory, std::unique_ptr<BaseDirectory>& base) override;
  std::string_view Separators() const override { return "\\/"; }
  // Local time by the daylight-saving rule of the date itself.
  bool HostTimeOfDosTime(std::uint16_t date, std::uint16_t time, std::int64_t& seconds) override;

 private:
  Options options_;
};

}  // namespace korvan
