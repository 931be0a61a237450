// Host time stamps as DOS packed dates and times (local time), and back,
// so that a stamp read and set again keeps the host's exact time.
#pragma once

#include <time.h>

#include <optional>

#include "core/platform/dos_types.h"

namespace velk::posix {

// A time before 1980 gives 1980-01-01 00:00:00, one after 2107 gives
// 2107-12-31 23:59:58: the range that a DOS date can hold.
[[nodiscard]] PackedTime PackHostTime(time_t seconds);

// The local time that a packed stamp names, as a host time.
[[nodiscard]] timespec HostTimeOf(PackedTime stamp);

// The host time to give a file for the stamp `set`, when its stamp was
// read as `read` from the exact host time `source`: `source` itself when
// `set` is what was read, so that nothing is lost (nanoseconds, the odd
// second, the hour a clock change repeats, years a DOS date cannot
// hold); `source` with only its year lowered by 100 when `set` is what
// was read with the year 100 lower (the virus's mark taken off); the
// local time `set` names otherwise.
[[nodiscard]] timespec HostTimeFor(PackedTime set,
                                   const std::optional<PackedTime>& read,
                                   const timespec& source);

// `time` with its local year lowered by `years`: the same month, day,
// time of day and fraction of a second.
[[nodiscard]] timespec YearsEarlier(const timespec& time, int years);

}  // namespace velk::posix
