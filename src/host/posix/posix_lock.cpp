// Open file description locks on whole files, and the run's time for
// waiting on them.
#include "host/posix/posix_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "host/posix/posix_recovery.h"

namespace velk::posix {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of the run's time for waiting, in nanoseconds. Atomic: the
// read-ahead's workers try locks too (without waiting).
std::atomic<std::int64_t> wait_left_ns{
    std::chrono::nanoseconds(kLockWaitsInAll).count()};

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

enum class Try { kTaken, kRefused, kUnsupported };

Try TryOnce(int fd, struct flock& lock) {
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Try::kTaken;
    if (errno == EINTR) continue;
    return Conflict(errno) ? Try::kRefused : Try::kUnsupported;
  }
}

// The end of a wait of at most `wait` from `start`, within what is left.
Clock::time_point WaitEnd(Clock::time_point start, Clock::duration wait) {
  const Clock::duration left =
      std::chrono::nanoseconds(wait_left_ns.load(std::memory_order_relaxed));
  return start + (wait < left ? wait : left);
}

void Charge(Clock::time_point start) {
  const auto spent =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
          .count();
  wait_left_ns.fetch_sub(spent, std::memory_order_relaxed);
}

// Polled rather than waited for in the kernel, so that the wait has an end
// without a timer signal.
class Pause {
 public:
  void Take() {
    const timespec pause{0, pause_ns_};
    ::nanosleep(&pause, nullptr);
    if (pause_ns_ < 16'000'000) pause_ns_ *= 2;
  }

 private:
  long pause_ns_ = 1'000'000;
};

}  // namespace

void StartLockWaits() {
  wait_left_ns.store(std::chrono::nanoseconds(kLockWaitsInAll).count(),
                     std::memory_order_relaxed);
}

LockResult TakeLock(int fd, LockKind kind, std::chrono::milliseconds wait) {
  struct flock lock = WholeFile(kind == LockKind::kShared ? F_RDLCK : F_WRLCK);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = WaitEnd(start, wait);
  Pause pause;
  for (;;) {
    const Try got = TryOnce(fd, lock);
    if (got == Try::kTaken) break;
    if (got == Try::kUnsupported) return LockResult::kUnsupported;
    if (Clock::now() >= end) {
      Charge(start);
      return LockResult::kBusy;
    }
    pause.Take();
  }
  Charge(start);
  return LockResult::kTaken;
}

LockResult TakeCheckLock(int fd, int dir_fd, const std::string& name) {
  struct flock lock = WholeFile(F_RDLCK);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = WaitEnd(start, kLockWait);
  // A run of ours keeps its lock a moment after its record goes, as it
  // takes it a moment before the record comes: the time for the record to
  // show counts from the last look that saw one.
  Clock::time_point last_seen = start;
  Pause pause;
  LockResult result = LockResult::kTaken;
  for (;;) {
    const Try got = TryOnce(fd, lock);
    if (got == Try::kTaken) break;
    if (got == Try::kUnsupported) return LockResult::kUnsupported;
    const bool ours = RecordHeldByRun(dir_fd, name);
    const Clock::time_point now = Clock::now();
    if (ours) last_seen = now;
    if (now >= end ||
        (!ours && now >= WaitEnd(last_seen, kRecordShowsWithin))) {
      result = ours ? LockResult::kBusy : LockResult::kForeign;
      break;
    }
    pause.Take();
  }
  Charge(start);
  return result;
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

bool RecordHeldByRun(int dir_fd, const std::string& name) {
  const std::string record = RecordName(name);
  struct stat named {};
  // Only a regular file of ours is opened: a FIFO, a device or another
  // user's file under the name is no record of a run of ours.
  if (::fstatat(dir_fd, record.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
    return false;
  }
  const int fd =
      ::openat(dir_fd, record.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool held = ::fstat(fd, &st) == 0 && st.st_dev == named.st_dev &&
                    st.st_ino == named.st_ino && LockedElsewhere(fd);
  ::close(fd);
  return held;
}

}  // namespace velk::posix
