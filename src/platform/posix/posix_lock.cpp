// Open file description locks on whole files.
#include "platform/posix/posix_lock.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>

namespace velk::posix {
namespace {

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  lock.l_pid = 0;  // required for open file description locks
  return lock;
}

bool Conflict(int error) { return error == EAGAIN || error == EACCES; }

}  // namespace

LockResult TakeLock(int fd, LockKind kind, std::chrono::milliseconds wait) {
  struct flock lock = WholeFile(kind == LockKind::kShared ? F_RDLCK : F_WRLCK);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  long pause_ns = 1'000'000;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::kTaken;
    if (errno == EINTR) continue;
    if (!Conflict(errno)) return LockResult::kUnsupported;
    if (std::chrono::steady_clock::now() >= deadline) return LockResult::kBusy;
    // Polled rather than waited for in the kernel, so that the wait has
    // an end without a timer signal.
    const timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 16'000'000) pause_ns *= 2;
  }
}

void DropLock(int fd) {
  struct flock lock = WholeFile(F_UNLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

bool LockedElsewhere(int fd) {
  struct flock lock = WholeFile(F_RDLCK);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace velk::posix
