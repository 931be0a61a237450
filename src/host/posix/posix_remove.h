// Removing a name only while it leads to a given file. A name in a
// directory that others may write can be given to another file at any
// moment, between any look at it and an unlink by it; so the entry is
// first moved where nobody else can reach it (a directory of our own,
// made beside it), looked at there, and unlinked there, or put back.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace velk::posix {

enum class Removal {
  kRemoved,  // the name led to the file, and is gone
  kOther,    // the name led to something else, which is back under it
             // (or kept aside under `kept_as`, its name taken meanwhile)
  kGone,     // nothing under the name
  kFailed,   // nothing was removed; `error` says why
};

struct RemovalResult {
  Removal removal = Removal::kFailed;
  int error = 0;
  // kOther: where it was kept, relative to the directory (its name taken
  // meanwhile, or no way back); empty when it went back.
  std::string kept_as;
};

// Removes `name` of `dir_fd` if it leads to the file `file` (device and
// inode); anything else under the name is left there.
[[nodiscard]] RemovalResult RemoveNameOf(int dir_fd, const std::string& name,
                                         const struct stat& file);

// Whether `name` is one of the directories the removal makes; and whether
// such a directory is in use by a removal now (or gone already).
[[nodiscard]] bool IsRemovalPlace(std::string_view name);
[[nodiscard]] bool RemovalPlaceInUse(int dir_fd, const std::string& name);

}  // namespace velk::posix
