// The counts of a PosixDosFiles that the tests and the benchmark read: what
// reached the host.
#pragma once

#include <cstdint>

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

 private:
  PosixDosFiles& files_;
};

}  // namespace korvan
