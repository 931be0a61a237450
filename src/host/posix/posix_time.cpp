// Host time stamps as DOS packed dates and times.
#include "host/posix/posix_time.h"

namespace velk::posix {
namespace {

bool SameWallClock(const tm& a, const tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon &&
         a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The year 100 lower, everything else the same.
bool YearLowered(PackedTime set, PackedTime read, int years) {
  DateTime was = UnpackTime(read);
  if (was.year < 1980 + years) return false;
  was.year = static_cast<std::uint16_t>(was.year - years);
  return set.time == read.time && UnpackTime(set) == was;
}

}  // namespace

PackedTime PackHostTime(time_t seconds) {
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return PackTime(DateTime{});
  const int year = local.tm_year + 1900;
  if (year < 1980) return PackTime(DateTime{});
  if (year > 2107) return PackTime(DateTime{2107, 12, 31, 23, 59, 58});
  DateTime t;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(local.tm_mon + 1);
  t.day = static_cast<std::uint16_t>(local.tm_mday);
  t.hour = static_cast<std::uint16_t>(local.tm_hour);
  t.minute = static_cast<std::uint16_t>(local.tm_min);
  t.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  return PackTime(t);
}

timespec HostTimeOf(PackedTime stamp) {
  const DateTime t = UnpackTime(stamp);
  tm local{};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;  // let the zone rules decide
  const time_t seconds = ::mktime(&local);
  return timespec{seconds == static_cast<time_t>(-1) ? 0 : seconds, 0};
}

timespec YearsEarlier(const timespec& time, int years) {
  tm local{};
  if (::localtime_r(&time.tv_sec, &local) == nullptr) return time;
  tm wanted = local;
  wanted.tm_year -= years;
  // The same side of a clock change where the date has one, so that a
  // time in an hour the change repeats stays in the same one of the two.
  for (const int dst : {local.tm_isdst, -1}) {
    tm guess = wanted;
    guess.tm_isdst = dst;
    const time_t seconds = ::mktime(&guess);
    tm back{};
    if (seconds != static_cast<time_t>(-1) &&
        ::localtime_r(&seconds, &back) != nullptr &&
        SameWallClock(back, wanted)) {
      return timespec{seconds, time.tv_nsec};
    }
  }
  // A time of day the earlier date does not have (skipped by a clock
  // change): what the zone rules make of it.
  tm guess = wanted;
  guess.tm_isdst = -1;
  const time_t seconds = ::mktime(&guess);
  return seconds == static_cast<time_t>(-1) ? time
                                            : timespec{seconds, time.tv_nsec};
}

timespec HostTimeFor(PackedTime set, const std::optional<PackedTime>& read,
                     const timespec& source) {
  constexpr int kMarkYears = 100;
  if (read.has_value()) {
    if (set == *read) return source;
    if (YearLowered(set, *read, kMarkYears)) {
      return YearsEarlier(source, kMarkYears);
    }
  }
  return HostTimeOf(set);
}

}  // namespace velk::posix
