// The identity of a file on Windows, the same for every program of KORVAN
// that reads it: the volume serial number and the file index stand for
// device and inode; the last write time, which counts 100-nanosecond steps
// from 1601, is given in seconds and nanoseconds from 1970.
#pragma once

#include <windows.h>

#include "platform/file_identity.h"

namespace korvan {

FileIdentity IdentityOfInformation(const BY_HANDLE_FILE_INFORMATION& info);

}  // namespace korvan
