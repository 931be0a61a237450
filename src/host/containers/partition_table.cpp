// The partition table reader.
#include "host/containers/partition_table.h"

#include <array>
#include <span>
#include <unordered_set>

#include "host/containers/container_limits.h"

namespace velk::containers {
namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::size_t kTableAt = 446;
constexpr std::size_t kEntrySize = 16;

struct RawEntry {
  std::uint8_t status = 0;
  std::uint8_t type = 0;
  std::uint64_t start = 0;  // sectors
  std::uint64_t count = 0;
};

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) |
         static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool IsExtended(std::uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// A boot record's four entries; false without the 55AA mark.
bool ReadRecord(ByteSource& disk, std::uint64_t offset,
                std::array<RawEntry, 4>& entries) {
  std::array<std::uint8_t, kSector> s{};
  if (!disk.ReadExactly(offset, s) || s[510] != 0x55 || s[511] != 0xAA) {
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto e = std::span(s).subspan(kTableAt + i * kEntrySize, kEntrySize);
    entries[i] = {e[0], e[4], Le32(e, 8), Le32(e, 12)};
  }
  return true;
}

// The extended boot records of the whole disk: logical partitions are
// numbered on across every extended partition (PART5, PART6...), and a
// record met twice, in one chain or from a second extended entry, is a
// loop that would examine its partitions again.
struct LogicalWalk {
  std::unordered_set<std::uint64_t> seen;
  int next_number = 5;
};

// The logical partitions of one extended partition.
void FollowExtended(ByteSource& disk, std::uint64_t base, PartitionTable& table,
                    LogicalWalk& walk) {
  std::unordered_set<std::uint64_t>& seen = walk.seen;
  int& next_number = walk.next_number;
  std::uint64_t record = base;
  for (int n = 0;; ++n) {
    if (n >= kMaxLogicalPartitions ||
        next_number - 5 >= kMaxLogicalPartitions ||
        !seen.insert(record).second) {
      table.damaged = true;
      return;
    }
    std::array<RawEntry, 4> entries{};
    if (!ReadRecord(disk, record * kSector, entries)) {
      table.damaged = true;
      return;
    }
    const RawEntry& logical = entries[0];
    if (logical.type != 0 && logical.count != 0) {
      table.partitions.push_back({next_number++, logical.type,
                                  (record + logical.start) * kSector,
                                  logical.count * kSector});
    }
    const RawEntry& next = entries[1];
    if (next.type == 0 || !IsExtended(next.type)) return;
    record = base + next.start;
  }
}

}  // namespace

PartitionTable ReadPartitionTable(ByteSource& disk) {
  PartitionTable table;
  std::array<RawEntry, 4> entries{};
  if (!ReadRecord(disk, 0, entries)) return table;
  bool any = false;
  for (const RawEntry& e : entries) {
    if (e.status != 0 && e.status != 0x80) return table;
    if (e.type == 0) continue;
    if (e.start == 0 || e.count == 0) return table;
    any = true;
  }
  if (!any) return table;
  table.found = true;
  LogicalWalk logical;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    if (e.type == 0) continue;
    if (IsExtended(e.type)) {
      FollowExtended(disk, e.start, table, logical);
    } else {
      table.partitions.push_back({static_cast<int>(i) + 1, e.type,
                                  e.start * kSector, e.count * kSector});
    }
  }
  return table;
}

}  // namespace velk::containers
