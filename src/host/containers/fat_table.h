// The file allocation table of a FAT volume as its reader and its editor
// follow it: entries read a page at a time, and cluster chains walked
// with the volume's bounds and loop detection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/containers/byte_source.h"
#include "host/containers/fat_volume.h"

namespace velk::containers {

// The first FAT, read a page at a time.
class FatTable {
 public:
  FatTable(ByteSource& volume, const FatGeometry& g) : volume_(volume), g_(g) {}

  // The entry of `cluster`; nullopt when it cannot be read.
  [[nodiscard]] std::optional<std::uint32_t> Next(std::uint32_t cluster);
  // An end-of-chain mark.
  [[nodiscard]] bool IsEnd(std::uint32_t value) const;
  // A read of the table failed (rather than fell past its end).
  [[nodiscard]] bool ReadFailed() const { return read_failed_; }

 private:
  static constexpr std::size_t kPageSize = 4096;
  std::optional<std::uint32_t> Byte(std::uint64_t at);

  ByteSource& volume_;
  const FatGeometry& g_;
  std::array<std::uint8_t, kPageSize> bytes_{};
  std::uint64_t page_ = 0;
  std::size_t page_length_ = 0;
  bool read_failed_ = false;
};

// Follows one cluster chain at a time; a cluster met twice is a loop.
class ChainWalker {
 public:
  ChainWalker(FatTable& fat, const FatGeometry& g);

  enum class Step : std::uint8_t { kCluster, kEnd, kBroken };

  void Start(std::uint32_t first);
  // The chain's next cluster in `cluster`.
  Step Advance(std::uint32_t& cluster);

  // A cluster of the volume with bytes in the image: one past the image's
  // end breaks the chain as a read there would.
  [[nodiscard]] bool Valid(std::uint32_t c) const {
    return c >= 2 && c - 2 < g_.readable_clusters;
  }

 private:
  bool Seen(std::uint32_t c);

  FatTable& fat_;
  const FatGeometry& g_;
  std::vector<std::uint64_t> seen_;
  std::vector<std::uint32_t> touched_;
  std::uint32_t next_ = 0;
  std::uint32_t current_ = 0;
  bool started_ = false;
};

// Where the bytes of `cluster` begin in the volume.
[[nodiscard]] inline std::uint64_t ClusterOffset(const FatGeometry& g,
                                                 std::uint32_t cluster) {
  return g.data_offset +
         static_cast<std::uint64_t>(cluster - 2) * g.cluster_bytes;
}

}  // namespace velk::containers
