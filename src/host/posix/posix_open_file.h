// The parts of a file open through the host's file service, one struct
// for each role: what the check read, what the read-ahead window gave in
// place of the file, and what a repair holds while it is made. Each open
// file owns one of each.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/posix/posix_read_ahead.h"

namespace velk::posix {

// A read the check made: where, how much, and where its bytes are kept
// (CheckState::seen_bytes), so that a repair can tell whether the file
// still holds them.
struct SeenRead {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t kept_at = 0;
  bool reached_end = false;  // the read ended at the end of the file
};

// What the check of a file did and found.
struct CheckState {
  // The check cleared the read-only state: nothing is changed for that
  // until a change in place needs it (a replacement takes the mode).
  bool lift_deferred = false;
  // A process not shown to be a run of ours held a lock on the file when
  // the check took its own: the file was read all the same (the locks
  // are advisory), and nothing is changed through this handle.
  bool lock_refused = false;
  std::vector<SeenRead> seen;
  std::vector<std::uint8_t> seen_bytes;  // every read's bytes, in order
};

// A check answered from the read-ahead window: no descriptor, the bytes
// and the status of the file as it was read, and the walk's directory
// that holds the name. In a run that may write, the file itself is
// opened once something is to be written.
struct WindowView {
  WindowContentPtr content;  // none: the file itself is open
  dev_t dir_device = 0;
  ino_t dir_inode = 0;
};

// A repair under way: the file as it was and as the repair makes it.
struct RepairImage {
  bool repairing = false;
  std::vector<std::uint8_t> original;  // the file when the repair began
  timespec read_ctime{};               // its change time then
  std::vector<std::uint8_t> image;     // the file as the repair makes it
};

}  // namespace velk::posix
