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
};

// Looks at the entry `name` of `dir_fd`; false when it does not exist, or
// cannot be delivered (a link, unless `links_count`; a name past 255 bytes).
[[nodiscard]] bool LookAtEntry(int dir_fd, const char* name, bool links_count,
                               EntryLook& look);

}  // namespace velk::posix
