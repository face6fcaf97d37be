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

// The broken-down civil time of seconds counted from the epoch with no zone
// and no leap seconds (the proleptic Gregorian calendar).
std::tm CivilTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;  // from 0000-03-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;  // March is 0
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  std::tm t{};
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = static_cast<int>(month - 1);
  t.tm_mday = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  t.tm_hour = static_cast<int>(rest / 3600);
  t.tm_min = static_cast<int>(rest / 60 % 60);
  t.tm_sec = static_cast<int>(rest % 60);
  return t;
}

bool SameCivilTime(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The host's breakdown, false when it cannot make one.
bool HostLocalTime(std::int64_t seconds, std::tm& out) {
  const auto t = static_cast<std::time_t>(seconds);
  if (static_cast<std::int64_t>(t) != seconds) return false;
  return localtime_r(&t, &out) != nullptr;
}

// False when the host cannot break the time down. The host reads its zone
// again on every breakdown; the files of a run mostly lie in a few quarter
// hours. For the quarter hour of the last time broken down, aligned to
// UTC, the offset is kept when the host gives the same one at its first
// and last second and its breakdown there is the civil time plus that
// offset (no change of summer time, no leap second): the zone's rules
// change the offset at most once in so short a span. A quarter hour with
// a change in it is asked of the host for every time. All is kept while
// the zone named in the environment stays the same.
bool LocalTime(std::int64_t seconds, std::tm& out) {
  constexpr std::int64_t kSpan = 900;
  struct Window {
    bool known = false;
    bool steady = false;  // one offset all through
    std::int64_t start = 0;
    std::int64_t offset = 0;
    std::string zone;
  };
  static thread_local Window window;
  constexpr std::int64_t kFar = std::int64_t{1} << 56;
  if (seconds < -kFar || seconds > kFar) return HostLocalTime(seconds, out);
  const std::int64_t start = seconds - (((seconds % kSpan) + kSpan) % kSpan);
  if (!window.known || window.start != start || !SameZone(window.zone)) {
    window = Window{};
    std::tm first{};
    std::tm last{};
    if (HostLocalTime(start, first) && HostLocalTime(start + kSpan - 1, last) && first.tm_gmtoff == last.tm_gmtoff &&
        first.tm_isdst == last.tm_isdst && SameCivilTime(CivilTime(start + first.tm_gmtoff), first) &&
        SameCivilTime(CivilTime(start + kSpan - 1 + last.tm_gmtoff), last)) {
      window.steady = true;
      window.offset = first.tm_gmtoff;
    }
    window.known = true;
    window.start = start;
    window.zone = ZoneNow();
  }
  if (!window.steady) return HostLocalTime(seconds, out);
  out = CivilTime(seconds + window.offset);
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
  if (last.known && last.dateTime.date == dateTime.date && last.dateTime.time == dateTime.time && SameZone(last.zone)) {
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
  last = Last{true, dateTime, ZoneNow(), seconds};
  return true;
}

}  // namespace korvan
