#include "host/posix/posix_check_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velk::posix {

int OpenForCheck(int dir_fd, const char* name, uid_t owner) {
  constexpr int kFlags =
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Taken once; should the process become another user later, a refusal
  // (EPERM) still falls back to an open that may touch the time.
  static const uid_t kSelf = ::geteuid();
  if (kSelf == 0 || kSelf == owner) {
    const int fd = ::openat(dir_fd, name, kFlags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
  }
  return ::openat(dir_fd, name, kFlags);
}

}  // namespace velk::posix
