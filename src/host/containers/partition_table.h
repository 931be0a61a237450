// The DOS partition table of a hard-disk image: the four primary entries
// of the master boot record and the logical partitions chained through
// extended boot records.
#pragma once

#include <cstdint>
#include <vector>

#include "host/containers/byte_source.h"

namespace velk::containers {

struct Partition {
  int number = 0;  // 1-4 primary; logical ones 5 on, across the disk
  std::uint8_t type = 0;
  std::uint64_t offset = 0;  // bytes from the image's start
  std::uint64_t length = 0;
};

struct PartitionTable {
  bool found = false;    // sector 0 is a partition table
  bool damaged = false;  // the extended chain broke or passed its limit
  std::vector<Partition> partitions;
};

[[nodiscard]] PartitionTable ReadPartitionTable(ByteSource& disk);

}  // namespace velk::containers
