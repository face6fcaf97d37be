// The one map from a Windows error code (and from an NTSTATUS, through the
// system's own RtlNtStatusToDosError) to the status that a caller is given.
#pragma once

#include <string>

#include "dos/dos.h"
#include "platform/host_status.h"

namespace korvan {

// What the failed call was doing, where one error code stands for different
// DOS errors.
enum class WindowsUse {
  kGeneral,
  kWrite,      // writing a file: whatever keeps the bytes from the disk is a write fault
  kDirectory,  // reaching a directory: one that is not there is a path not found
  kTree,       // reaching a name beneath an archive's directory: a drive or a file the system cannot reach is not found
  kSpawn,      // starting a program: one that is no program is an invalid format
};

// The DOS code alone, for a caller that gives no more.
DosError DosErrorOfWindows(unsigned long error, WindowsUse use = WindowsUse::kGeneral);
// The DOS code with the system's words for the error.
HostStatus StatusOfWindows(unsigned long error, WindowsUse use = WindowsUse::kGeneral);
// The same for an NTSTATUS (a long, as NTSTATUS is).
HostStatus StatusOfNt(long status, WindowsUse use = WindowsUse::kGeneral);
// The system's words for an error code, without the closing full stop;
// "Windows error N" where it has none.
std::string WindowsErrorWords(unsigned long error);

}  // namespace korvan
