// Windows file times against the DOS two-second grid, in local time.
#pragma once

#include <cstdint>

#include "dos/dos.h"

namespace korvan {

// A file time as DOS holds it: rounded down and rounded up to the grid
// (equal when the time falls on it), each clamped to what DOS can hold,
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58. Held is false when neither
// lies in that range: the clamped times then are no time of the file.
// Local time comes from SystemTimeToTzSpecificLocalTime, which applies the
// daylight-saving rule of the file's own date.
struct FileTimeDosTimes {
  DosDateTime down;
  DosDateTime up;
  bool held = true;
};
FileTimeDosTimes DosTimesOfFileTime(std::uint64_t fileTime);

// The file time (100 ns units since 1601, UTC) of a DOS date and time read
// as local time. False when it names no time (month 13, second 60, ...).
bool FileTimeOfDosTime(DosDateTime dateTime, std::uint64_t& fileTime);

}  // namespace korvan
