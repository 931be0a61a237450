// Counting the process's descriptors through /proc.
#include "support/open_descriptors.h"

#include <dirent.h>

#include <cstring>

namespace velk::testing {

std::size_t OpenDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own
}

}  // namespace velk::testing
