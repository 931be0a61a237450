// How a check opens a file for its reads.
#pragma once

#include <sys/types.h>

namespace velk::posix {

// Opens `name` below `dir_fd` for reading: never through a link, never
// waiting on a device, never making a terminal ours, and leaving the
// file's access time as it was where the host lets us (the owner, or
// root). A scan reads what it checks; it does not mark it as used, nor
// make the disk write an inode for every file it read.
[[nodiscard]] int OpenForCheck(int dir_fd, const char* name, uid_t owner);

}  // namespace velk::posix
