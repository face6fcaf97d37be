// The one map from a host errno to the status that a caller is given.
#pragma once

#include "dos/dos.h"
#include "platform/host_status.h"

namespace korvan {

// What the failed call was doing, where one errno stands for different DOS
// errors.
enum class ErrnoUse {
  kGeneral,
  kRead,       // reading a file: an I/O error is a denied access
  kWrite,      // writing a file: whatever keeps the bytes from the disk is a write fault
  kDirectory,  // reaching a directory: one that is not there is a path not found
  kSpawn,      // starting a program: too little of anything is too little memory
  kTree,       // reaching a name beneath an archive's directory: a directory that holds something is not empty
};

// The DOS code alone, for a caller that gives no more.
DosError DosErrorOfErrno(int error, ErrnoUse use = ErrnoUse::kGeneral);
// The DOS code with the host's words for the errno.
HostStatus StatusOfErrno(int error, ErrnoUse use = ErrnoUse::kGeneral);

}  // namespace korvan
