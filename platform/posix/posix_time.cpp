#include "platform/posix/posix_time.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace korvan {
namespace {

constexpr DosDateTime kEarliest{0, (0 << 9) | (1 << 5) | 1};                              // 1980-01-01 00:00:00
constexpr DosDateTime kLatest{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};  // 2107-12-31 23:59:58

bool Holdable(const std::tm& t) {
  const int year = t.tm_year + 1900;
  return year >= 1980 && year <= 2107;
}

DosDateTime Pack(const std::tm& t) {
  const int year = t.tm_year + 1900;
  if (year < 1980) return kEarliest;
  if (year > 2107) return kLatest;
  const int second = std::min(t.tm_sec, 59) / 2;
  DosDateTime out;
  out.time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | second);
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  return out;
}

// The time zone as the environment names it: "=" and the TZ variable, or
// empty when there is none.
bool SameZone(const std::string& zone) {
  const char* variable = std::getenv("TZ");
  if (variable == nullptr) return zone.empty();
  return !zone.empty() && std::string_view(zone).substr(1) == variable;
}
std::string ZoneNow() {
  const char* variable = std::getenv("TZ");
  return variable ? std::string("=") + variable : std::string();
}

// False when the host cannot break the time down. The files of a directory
// often share one time: the last answer is kept while the zone named in the
// environment stays the same.
bool LocalTime(std::int64_t seconds, std::tm& out) {
  struct Last {
    bool known = false;
    std::int64_t seconds = 0;
    std::string zone;
    std::tm local{};
  };
  static thread_local Last last;
  if (last.known && last.seconds == seconds && SameZone(last.zone)) {
    out = last.local;
    return true;
  }
  const auto t = static_cast<std::time_t>(seconds);
  if (static_cast<std::int64_t>(t) != seconds) return false;
  if (localtime_r(&t, &out) == nullptr) return false;
  last.known = true;
  last.seconds = seconds;
  last.zone = ZoneNow();
  last.local = out;
  return true;
}

}  // namespace

DosTimePair DosTimesOfHostTime(std::int64_t seconds, long nanoseconds) {
  std::tm local{};
  if (!LocalTime(seconds, local)) {
    const DosDateTime clamped = seconds < 0 ? kEarliest : kLatest;
    return {clamped, clamped, false};
  }
  // The grid is in local time: an odd local second lies between two points.
  const int second = std::min(local.tm_sec, 59);
  const int past = second % 2;
  DosTimePair out;
  out.down = Pack(local);
  if (past == 0 && nanoseconds == 0) {
    out.up = out.down;
    out.held = Holdable(local);
    return out;
  }
  std::tm next{};
  if (!LocalTime(seconds - past + 2, next)) {
    out.up = kLatest;
    out.held = Holdable(local);
    return out;
  }
  out.up = Pack(next);
  out.held = Holdable(local) || Holdable(next);
  return out;
}

bool HostTimeOfDosTime(DosDateTime dateTime, std::int64_t& seconds) {
  // The host reads its time zone again on every conversion; the entries of
  // an archive often share one time, whose answer is kept while the zone
  // named in the environment stays the same.
  struct Last {
    bool known = false;
    DosDateTime dateTime{};
    std::string zone;
    std::int64_t seconds = 0;
  };
  static thread_local Last last;
  const char* zoneVariable = std::getenv("TZ");
  const std::string zone = zoneVariable ? std::string("=") + zoneVariable : std::string();
  if (last.known && last.dateTime.date == dateTime.date && last.dateTime.time == dateTime.time && last.zone == zone) {
    seconds = last.seconds;
    return true;
  }
  std::tm t{};
  t.tm_year = (dateTime.date >> 9) + 1980 - 1900;
  t.tm_mon = ((dateTime.date >> 5) & 15) - 1;
  t.tm_mday = dateTime.date & 31;
  t.tm_hour = dateTime.time >> 11;
  t.tm_min = (dateTime.time >> 5) & 63;
  t.tm_sec = (dateTime.time & 31) * 2;
  t.tm_isdst = -1;
  const std::time_t host = std::mktime(&t);
  if (host == static_cast<std::time_t>(-1)) return false;
  seconds = static_cast<std::int64_t>(host);
  last = Last{true, dateTime, zone, seconds};
  return true;
}

}  // namespace korvan
