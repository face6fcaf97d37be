// The one map from a host errno to the DOS error that a caller is given.
#pragma once

#include "dos/dos.h"

namespace korvan {

// What the failed call was doing, where one errno stands for different DOS
// errors.
enum class ErrnoUse {
  kGeneral,
  kRead,       // reading a file: an I/O error is a denied access
  kWrite,      // writing a file: whatever keeps the bytes from the disk is a write fault
  kDirectory,  // reaching a directory: one that is not there is a path not found
  kSpawn,      // starting a program: too little of anything is too little memory
};

DosError DosErrorOfErrno(int error, ErrnoUse use = ErrnoUse::kGeneral);

}  // namespace korvan
