// The FAT's entries and chains.
#include "host/containers/fat_table.h"

namespace velk::containers {

// Gives nullopt if any byte of the entry is unreadable. Two FAT12 entries share three bytes:
// cluster 3 starts at byte 4 and takes the upper 12 bits of bytes 4 and 5.
std::optional<std::uint32_t> FatTable::Next(std::uint32_t cluster) {
  switch (g_.bits) {
    case 12: {
      const std::uint64_t at = cluster + cluster / 2;
      const auto lo = Byte(at), hi = Byte(at + 1);
      if (!lo || !hi) return std::nullopt;
      const std::uint32_t pair = *lo | *hi << 8;
      return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case 16: {
      const auto lo = Byte(cluster * 2ull), hi = Byte(cluster * 2ull + 1);
      if (!lo || !hi) return std::nullopt;
      return *lo | *hi << 8;
    }
    default: {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) {
        const auto b = Byte(cluster * 4ull + static_cast<unsigned>(i));
        if (!b) return std::nullopt;
        v = v << 8 | *b;
      }
      // The top four bits of a FAT32 entry are not part of the cluster number.
      return v & 0x0FFFFFFF;
    }
  }
}

// Marks just below the range, such as 0xFF7 in FAT12, are no end; Advance then rejects them as
// invalid clusters.
bool FatTable::IsEnd(std::uint32_t value) const {
  const std::uint32_t end = g_.bits == 12   ? 0xFF8
                            : g_.bits == 16 ? 0xFFF8
                                            : 0x0FFFFFF8;
  return value >= end;
}

std::optional<std::uint32_t> FatTable::Byte(std::uint64_t at) {
  if (at >= g_.fat_bytes) return std::nullopt;
  const std::uint64_t page = at / kPageSize * kPageSize;
  // A length of 0 means nothing is cached, so a page whose read failed is tried again.
  if (page != page_ || page_length_ == 0) {
    const std::int64_t got =
        volume_.ReadAt(g_.fat_offset + page, std::span(bytes_));
    page_ = page;
    page_length_ = got < 0 ? 0 : static_cast<std::size_t>(got);
    if (got < 0) read_failed_ = true;
  }
  const auto in_page = static_cast<std::size_t>(at - page);
  if (in_page >= page_length_) return std::nullopt;
  return bytes_[in_page];
}

// One bit per cluster number, 0 and 1 included: 100 readable clusters need (100 + 2 + 63) / 64 = 2
// words.
ChainWalker::ChainWalker(FatTable& fat, const FatGeometry& g)
    : fat_(fat),
      g_(g),
      seen_((static_cast<std::size_t>(g.readable_clusters) + 2 + 63) / 64) {}

// Clears only the bits the last chain set, so a restart costs that chain's length, not the
// volume's size.
void ChainWalker::Start(std::uint32_t first) {
  for (const std::uint32_t c : touched_) seen_[c / 64] &= ~(1ull << (c % 64));
  touched_.clear();
  next_ = first;
  started_ = false;
}

// The first call returns the start cluster without reading the FAT; later calls look up the entry
// of the cluster returned before.
ChainWalker::Step ChainWalker::Advance(std::uint32_t& cluster) {
  if (started_) {
    const auto value = fat_.Next(current_);
    if (!value) return Step::kBroken;
    if (fat_.IsEnd(*value)) return Step::kEnd;
    next_ = *value;
  }
  started_ = true;
  // Valid must come first, because Seen indexes its bitmap without a check.
  if (!Valid(next_) || Seen(next_)) return Step::kBroken;
  current_ = cluster = next_;
  return Step::kCluster;
}

bool ChainWalker::Seen(std::uint32_t c) {
  std::uint64_t& word = seen_[c / 64];
  const std::uint64_t bit = 1ull << (c % 64);
  if ((word & bit) != 0) return true;
  word |= bit;
  touched_.push_back(c);
  return false;
}

}  // namespace velk::containers
