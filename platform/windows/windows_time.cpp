/*
 * Converts between UTC file times and packed DOS local times by the system's time zone rules.
 * DosTimesOfFileTime finds the grid points around a file time, and FileTimeOfDosTime goes the
 * other way. Pack clamps what it cannot hold without a sign of it, so whether a result is genuine
 * has to be read from held.
 */
#include "platform/windows/windows_time.h"

#include <windows.h>

namespace korvan {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr DosDateTime kEarliest{0, (0 << 9) | (1 << 5) | 1};                              // 1980-01-01 00:00:00
constexpr DosDateTime kLatest{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};  // 2107-12-31 23:59:58

bool Holdable(const SYSTEMTIME& t) { return t.wYear >= 1980 && t.wYear <= 2107; }

DosDateTime Pack(const SYSTEMTIME& t) {
  if (t.wYear < 1980) return kEarliest;
  if (t.wYear > 2107) return kLatest;
  DosDateTime out;
  // For 2024-03-15 13:45:31 the time packs 13, 45 and 15 as 0x6DAF, and the date packs 44, 3 and
  // 15 as 0x586F; halving drops the odd second.
  out.time = static_cast<std::uint16_t>((t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2));
  out.date = static_cast<std::uint16_t>(((t.wYear - 1980) << 9) | (t.wMonth << 5) | t.wDay);
  return out;
}

bool LocalTimeOf(std::uint64_t fileTime, SYSTEMTIME& local) {
  FILETIME f{static_cast<DWORD>(fileTime & 0xFFFFFFFFu), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&f, &utc)) return false;
  return SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) != 0;
}

}  // namespace

FileTimeDosTimes DosTimesOfFileTime(std::uint64_t fileTime) {
  SYSTEMTIME local{};
  if (!LocalTimeOf(fileTime, local)) return {kLatest, kLatest, false};
  const std::uint64_t seconds = fileTime / kTicksPerSecond;
  const bool fraction = fileTime % kTicksPerSecond != 0;
  // The grid is in local time: an odd local second lies between two points.
  const unsigned past = local.wSecond % 2;
  FileTimeDosTimes out;
  out.down = Pack(local);
  if (past == 0 && !fraction) {
    out.up = out.down;
    out.held = Holdable(local);
    return out;
  }
  SYSTEMTIME next{};
  // At 12:00:31.4 past is 1 and the step leads to 12:00:32; at 12:00:30.4 past is 0 and it leads
  // there too. Converting anew carries over midnight or a year's end.
  if (!LocalTimeOf((seconds - past + 2) * kTicksPerSecond, next)) {
    out.up = kLatest;
    out.held = Holdable(local);
    return out;
  }
  out.up = Pack(next);
  // 1979-12-31 23:59:59 is held by its upper point alone, 1980-01-01 00:00:00.
  out.held = Holdable(local) || Holdable(next);
  return out;
}

bool FileTimeOfDosTime(DosDateTime dateTime, std::uint64_t& fileTime) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>((dateTime.date >> 9) + 1980);
  local.wMonth = static_cast<WORD>((dateTime.date >> 5) & 15);
  local.wDay = static_cast<WORD>(dateTime.date & 31);
  local.wHour = static_cast<WORD>(dateTime.time >> 11);
  local.wMinute = static_cast<WORD>((dateTime.time >> 5) & 63);
  // Five bits reach 31, so this can give 60 or 62, which the check below refuses.
  local.wSecond = static_cast<WORD>((dateTime.time & 31) * 2);
  // SystemTimeToFileTime checks the fields; the local time is checked first
  // in the same way.
  FILETIME check{};
  if (!SystemTimeToFileTime(&local, &check)) return false;
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return false;
  FILETIME f{};
  if (!SystemTimeToFileTime(&utc, &f)) return false;
  // Written only on success; a failure leaves the caller's value as it was.
  fileTime = (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime;
  return true;
}

}  // namespace korvan
