// Locks between runs: an open file description lock on the whole file,
// shared while a run checks the file, exclusive while it changes it in
// place. A lock held by another run is waited for briefly, and a run
// waits for such locks only so long in all.
//
// The locks are advisory: any process that may open a file may lock it.
// A check never takes a refused lock for proof that a run is at work; only
// a recovery record of ours beside the file, itself locked, shows one.
#pragma once

#include <chrono>
#include <string>

namespace velk::posix {

enum class LockKind { kShared, kExclusive };

enum class LockResult {
  kTaken,
  kBusy,         // held past the wait (by a run of ours, where that is told)
  kForeign,      // held by a process not shown to be a run of ours
  kUnsupported,  // the file system has no such locks: go on without
};

// How long a run waits for one lock of another run's repair of the same
// file. A repair holds its lock for milliseconds; a longer hold is a run
// stopped at a prompt, or a stuck one.
inline constexpr std::chrono::milliseconds kLockWait{10000};
// The total time one run spends waiting for locks; once it is used up the
// run no longer waits, whatever holds a lock: locks held one after the
// other on many files cost it this much, never a wait for each.
inline constexpr std::chrono::milliseconds kLockWaitsInAll{20000};
// How long a check's shared lock is waited for when no record shows a run
// of ours at work on the file: the moment between a change in place taking
// its exclusive lock and writing its record beside the file.
inline constexpr std::chrono::milliseconds kRecordShowsWithin{500};

// A run begins with the whole of kLockWaitsInAll to wait (the file service
// of a run calls it once; tests, for each service they make).
void StartLockWaits();

// An exclusive lock needs `fd` open for writing. Waits at most `wait`, and
// never past what is left of the run's kLockWaitsInAll.
[[nodiscard]] LockResult TakeLock(int fd, LockKind kind,
                                  std::chrono::milliseconds wait = kLockWait);

// The shared lock of a check of the entry `name` of `dir_fd` (`fd` open on
// it). Waited for while a record of ours beside the file is locked by
// another run (kBusy past the wait); when none shows within
// kRecordShowsWithin, whatever holds the lock is not a run of ours
// (kForeign): the check reads the file all the same, and changes nothing.
[[nodiscard]] LockResult TakeCheckLock(int fd, int dir_fd,
                                       const std::string& name);

void DropLock(int fd);

// True when some other open file description holds a lock on the file
// that `fd` (open for reading) would conflict with.
[[nodiscard]] bool LockedElsewhere(int fd);

// True when the recovery record of the entry `name` of `dir_fd` is a
// regular file of this run's user that another open file description
// holds a lock on: a run of ours is at work on the entry.
[[nodiscard]] bool RecordHeldByRun(int dir_fd, const std::string& name);

}  // namespace velk::posix
