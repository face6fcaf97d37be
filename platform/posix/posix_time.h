// The host's file times against the DOS two-second grid, in local time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "dos/dos.h"
#include "platform/file_identity.h"

namespace korvan {

// A host time as DOS holds it: rounded down and rounded up to the grid
// (equal when the time falls on it), each clamped to what DOS can hold,
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58. Held is false when neither
// lies in that range: the clamped times then are no time of the file.
struct DosTimePair {
  DosDateTime down;
  DosDateTime up;
  bool held = true;
};
DosTimePair DosTimesOfHostTime(std::int64_t seconds, long nanoseconds);

// The host time (seconds since the epoch) of a DOS date and time, read as
// local time. False when the host cannot represent it.
bool HostTimeOfDosTime(DosDateTime dateTime, std::int64_t& seconds);

// The modification and change times of a stat result.
inline timespec ModificationTime(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}
inline timespec ChangeTime(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

// What makes the file of a stat result the one that was read.
inline FileIdentity IdentityOfStat(const struct stat& st) {
  const timespec mtime = ModificationTime(st);
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modifiedSeconds = mtime.tv_sec;
  id.modifiedNanoseconds = static_cast<std::int32_t>(mtime.tv_nsec);
  return id;
}

// The modification time of a stat result on the DOS grid.
inline DosTimePair DosTimesOfStat(const struct stat& st) {
  const timespec mtime = ModificationTime(st);
  return DosTimesOfHostTime(mtime.tv_sec, mtime.tv_nsec);
}

}  // namespace korvan
