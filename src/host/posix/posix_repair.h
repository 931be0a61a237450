// Committing a repaired file image: an atomic replacement beside the file
// for a file with one link, a crash-safe change in place (under a
// recovery record) for a hard-linked file or where no replacement can
// carry everything over.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace velk::posix {

struct RepairTarget {
  int fd = -1;       // the file as the check opened it, sharing its lock
  int dir_fd = -1;   // the directory that holds its name
  std::string name;  // the name in that directory
  std::span<const std::uint8_t> original;  // the bytes when the repair began
  std::span<const std::uint8_t> image;     // the repaired bytes
  std::optional<timespec> mtime;           // the stamp to give; else kept
  // The file's change time when the repair read it: any change since
  // (by another program) leaves the file to be looked at again.
  std::optional<timespec> read_ctime;
  // The mode the file is to keep: the file's own, or the one it had
  // before its read-only state was lifted by name.
  std::optional<mode_t> mode;
  // The read-only state may be lifted for a change in place (the check
  // was asked to clear it); it is put back before the commit returns.
  bool may_lift = false;
};

struct RepairOutcome {
  // kDone; kFailed with the file as it was; kChanged when the file (its
  // bytes, or what its name leads to) is no longer what was read.
  StepResult result = StepResult::kFailed;
  // The descriptor (read/write) that serves the file from now on: the
  // replacement, or the original opened for writing; -1 for none.
  int replacement_fd = -1;
  // The repair's recovery record is still beside the file: it could not
  // be removed (or a change could not be put back). The run names it.
  bool record_left = false;
};

[[nodiscard]] RepairOutcome CommitRepair(const RepairTarget& target);

// The whole of a file of at most `limit` bytes; nullopt when it cannot be
// read or is larger.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ReadWhole(
    int fd, std::size_t limit);

// `fd` again, opened for reading and writing: the same file, whatever
// its name leads to now. -1 with errno.
[[nodiscard]] int ReopenForWriting(int fd, int dir_fd, const std::string& name);

}  // namespace velk::posix
