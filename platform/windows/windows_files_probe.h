// A look inside a WindowsDosFiles for tests: the Windows handle behind one
// of its open files, and the means to put another in its place.
#pragma once

#include "platform/windows/windows_files.h"

namespace korvan {

class WindowsFilesProbe {
 public:
  explicit WindowsFilesProbe(WindowsDosFiles& files) : files_(files) {}
  // The Windows handle (a HANDLE) of an open file; INVALID_HANDLE_VALUE
  // when the handle is not open.
  void* HostHandle(FileHandle handle) const;
  // Makes the open file use another Windows handle from now on, which it
  // then owns; the caller closes the one it had.
  void ReplaceHostHandle(FileHandle handle, void* hostHandle);

 private:
  WindowsDosFiles& files_;
};

}  // namespace korvan
