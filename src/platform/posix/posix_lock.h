// Locks between runs: an open file description lock on the whole file,
// shared while a run checks the file, exclusive while it changes it in
// place. A lock held by another run is waited for briefly.
#pragma once

#include <chrono>

namespace velk::posix {

enum class LockKind { kShared, kExclusive };

enum class LockResult {
  kTaken,
  kBusy,         // another run kept it for longer than the wait
  kUnsupported,  // the file system has no such locks: go on without
};

// How long a run waits for another run's repair of the same file. A
// repair holds its lock for milliseconds; a longer hold is a run stopped
// at a prompt, or a stuck one.
inline constexpr std::chrono::milliseconds kLockWait{10000};

// An exclusive lock needs `fd` open for writing.
[[nodiscard]] LockResult TakeLock(int fd, LockKind kind,
                                  std::chrono::milliseconds wait = kLockWait);
void DropLock(int fd);

// True when some other open file description holds a lock on the file
// that `fd` (open for reading) would conflict with: a run is at work
// with it.
[[nodiscard]] bool LockedElsewhere(int fd);

}  // namespace velk::posix
