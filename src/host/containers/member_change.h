// A change to one member inside a container: the repaired bytes that
// replace it, or its erase. The look finds the member; the code that
// rewrites a container of that kind (a ZIP archive, a FAT volume) makes
// the change on a private copy, which is exchanged for the container
// only when the copy is whole.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/containers/byte_source.h"

namespace velk::containers {

enum class MemberChangeKind : std::uint8_t { kRepair, kErase };

struct MemberChange {
  MemberChangeKind kind = MemberChangeKind::kRepair;
  // The member's bytes as they were checked: the change is made only to
  // a member that still holds exactly these.
  std::span<const std::uint8_t> checked{};
  // kRepair: the member's whole new bytes (never longer than `checked`).
  std::span<const std::uint8_t> repaired{};
};

enum class EditResult : std::uint8_t {
  kDone,
  kNotFound,  // no member of that path, or more than one
  kChanged,   // the member no longer holds the bytes that were checked
  kDamaged,   // the container's structure breaks where the change goes
  kIoFailed,  // a read or a write of the copy failed
};

// Bytes that a change can be written into: a private copy of a disk
// image, or a member held in memory.
class WritableSource : public ByteSource {
 public:
  // Writes all of `bytes` at `offset`, inside Size(); false on a failure.
  [[nodiscard]] virtual bool WriteAt(std::uint64_t offset,
                                     std::span<const std::uint8_t> bytes) = 0;
};

// Makes `change` to the file `member_path` of the FAT volume or the
// partitioned disk `disk`, the path named as the look names it
// ("PART1/GAMES/PACMAN.EXE", long names where the volume has them). A
// repair writes the new bytes into the member's clusters, shortens its
// directory entry, frees the clusters past the new end in every FAT copy
// and lowers the stamp's year as for a file of the tree; an erase wipes
// the member's clusters, marks its entries deleted and frees its chain.
[[nodiscard]] EditResult EditFatMember(WritableSource& disk,
                                       std::string_view member_path,
                                       const MemberChange& change);

}  // namespace velk::containers
