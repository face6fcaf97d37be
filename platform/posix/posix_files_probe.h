// A look inside a PosixDosFiles for tests and benchmarks: what reached the
// host, and the clock that times how long a checked listing is used.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/posix/posix_files.h"

namespace korvan {

class PosixFilesProbe {
 public:
  explicit PosixFilesProbe(PosixDosFiles& files) : files_(files) {}
  // How many times a directory was read.
  std::uint64_t DirectoryReads() const;
  // How many reads and writes reached the host's files.
  std::uint64_t HostFileCalls() const;
  // How many system calls named a host path (stat, open, unlink and the
  // like, directories included).
  std::uint64_t HostPathCalls() const;
  // Listings checked by their stamps alone, as on a host that reports no
  // changes to directories.
  void UseStampsOnly();
  // Whether listings are watched for the host's change reports.
  bool Watching() const;
  // Replaces the monotonic clock, in nanoseconds; lag is how far it may run
  // behind the true time.
  void SetClock(std::function<std::int64_t()> nanoseconds, std::int64_t lag = 0);

 private:
  PosixDosFiles& files_;
};

}  // namespace korvan
