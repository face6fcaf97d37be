// Long-name mode's host tree on a POSIX host: directories opened one
// component at a time with O_NOFOLLOW, final names examined without following
// a link.
#pragma once

#include <cstdint>

#include "platform/host_tree.h"
#include "platform/posix/posix_checked_erase.h"

namespace korvan {

class PosixHostTree final : public HostTree {
 public:
  struct Options {
    // Check every name against its directory's listing, as for a file system
    // that ignores case, whatever the file system (for tests).
    bool assumeCaseFolding = false;
    // How an erase-if-unchanged takes a file aside (see
    // posix_checked_erase.h).
    PosixEraseOptions erase;
    // Counts, when set, the system calls that reach a directory or ask
    // what it is: opens, the case-folding questions, the stats of a kept
    // directory and of its path (for tests).
    std::uint64_t* directoryCalls = nullptr;
  };
  PosixHostTree() = default;
  explicit PosixHostTree(Options options) : options_(std::move(options)) {}

  HostStatus ListDirectory(std::string_view directory, std::vector<std::string>& names) override;
  HostStatus Stat(std::string_view path, NodeInfo& info) override;
  HostStatus OpenBase(std::string_view directory, std::unique_ptr<BaseDirectory>& base) override;
  bool HostTimeOfDosTime(std::uint16_t date, std::uint16_t time, std::int64_t& seconds) override;

 private:
  Options options_;
};

}  // namespace korvan
