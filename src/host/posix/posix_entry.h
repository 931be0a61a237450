// One listed entry of a host directory as one status call shows it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace velk::posix {

// What one status call on a listed entry tells: its status (never through
// a link) and its DOS attribute.
struct EntryLook {
  struct stat st {};
  std::uint8_t attribute = 0;
  // Not delivered because the entry a listing named was gone (or could not
  // be looked at), or was a link where the listing had named something
  // else: it changed or vanished between the listing and the look.
  bool vanished = false;
};

// What a listing told of an entry's type (a dirent's d_type) when nothing
// is known of it.
inline constexpr unsigned char kTypeUnknown = 0;

// Looks at the entry `name` of `dir_fd`; false when it does not exist, or
// cannot be delivered (a link, unless `links_count`; a name past 255 bytes).
// `listed_type` is the type the listing gave for the name, if any.
[[nodiscard]] bool LookAtEntry(int dir_fd, const char* name, bool links_count,
                               EntryLook& look,
                               unsigned char listed_type = kTypeUnknown);

}  // namespace velk::posix
