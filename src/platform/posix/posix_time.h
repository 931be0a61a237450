// Host time stamps as DOS packed dates and times (local time), and back.
#pragma once

#include <time.h>

#include "platform/dos_types.h"

namespace velk::posix {

// A time before 1980 gives 1980-01-01 00:00:00, one after 2107 gives
// 2107-12-31 23:59:58: the range that a DOS date can hold.
[[nodiscard]] PackedTime PackHostTime(time_t seconds);

// The local time that a packed stamp names, as a host time.
[[nodiscard]] timespec HostTimeOf(PackedTime stamp);

// The same, for a stamp that came from a file whose time was `reference`:
// when the stamp keeps that time of day (to the two seconds that a stamp
// holds), the reference's odd second and fraction are kept too, so that a
// stamp read and set again, or set with another date, loses nothing.
[[nodiscard]] timespec HostTimeOf(PackedTime stamp, const timespec& reference);

}  // namespace velk::posix
