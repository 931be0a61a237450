// Host time stamps as DOS packed dates and times.
#include "platform/posix/posix_time.h"

namespace velk::posix {

PackedTime PackHostTime(time_t seconds) {
  tm local{};
  // localtime_r fails when the year does not fit a tm; the default stamp stands in.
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
  // A leap second can make tm_sec 60, which is held to 59.
  t.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  return PackTime(t);
}

timespec HostTimeOf(PackedTime stamp) {
  const DateTime t = UnpackTime(stamp);
  tm local{};
  // A tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;  // let the zone rules decide
  const time_t seconds = ::mktime(&local);
  // mktime reports failure as -1, which becomes second 0 of the epoch.
  return timespec{seconds == static_cast<time_t>(-1) ? 0 : seconds, 0};
}

timespec HostTimeOf(PackedTime stamp, const timespec& reference) {
  timespec t = HostTimeOf(stamp);
  // Only the time half is compared, so a stamp with another date still keeps the fraction.
  if (PackHostTime(reference.tv_sec).time != stamp.time) return t;
  tm local{};
  if (::localtime_r(&reference.tv_sec, &local) == nullptr) return t;
  // A reference at 12:30:45 packs as 12:30:44; the remainder 1 is added back.
  t.tv_sec += local.tm_sec % 2;
  t.tv_nsec = reference.tv_nsec;
  return t;
}

}  // namespace velk::posix
