// Committing a repaired file image: an atomic replacement beside the file
// for a file with one link, the changed head written in one write and the
// cut for a hard-linked file or a directory that cannot take another file.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velk::posix {

struct RepairTarget {
  int fd = -1;                             // the open file
  int dir_fd = -1;                         // the directory that holds its name
  std::string name;                        // the name in that directory
  std::span<const std::uint8_t> original;  // the bytes when the repair began
  std::span<const std::uint8_t> image;     // the repaired bytes
  std::optional<timespec> mtime;           // the stamp to give; else kept
};

struct RepairOutcome {
  bool done = false;
  // The descriptor of the file that now holds the name (opened read/write),
  // or -1 when the repair was made through `fd` itself.
  int replacement_fd = -1;
};

// On failure nothing has changed: the file is exactly as before and no
// temporary file is left.
[[nodiscard]] RepairOutcome CommitRepair(const RepairTarget& target);

// The prefix of every temporary name: no listing takes it for a program.
inline constexpr const char* kRepairTempPrefix = ".velkscan-repair-";

}  // namespace velk::posix
