// The Velkor variants the program knows: each by the length of its body,
// and whether a repair can undo it. Everything tied to a length is
// derived from this one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/rules/mz_header.h"

namespace velk {

struct VariantInfo {
  std::uint16_t length;  // bytes from the entry point to the end
  bool removable;        // the repair puts the host back
};

inline constexpr auto kVariantTable = std::to_array<VariantInfo>({
    {434, true},
    {438, true},
    {511, true},
    {513, true},
    {666, true},
});

// The bytes read from the entry point: at most this many.
inline constexpr std::uint16_t kEntryBlockSize = 5001;

[[nodiscard]] constexpr bool IsRemovableVariant(std::uint16_t length) {
  for (const VariantInfo& v : kVariantTable) {
    if (v.removable && v.length == length) return true;
  }
  return false;
}

// The longest body a repair works on.
[[nodiscard]] constexpr std::uint16_t LongestRemovable() {
  std::uint16_t longest = 0;
  for (const VariantInfo& v : kVariantTable) {
    if (v.removable && v.length > longest) longest = v.length;
  }
  return longest;
}
inline constexpr std::uint16_t kLongestRemovable = LongestRemovable();

// The shortest body a repair cuts off.
[[nodiscard]] constexpr std::uint16_t ShortestRemovable() {
  std::uint16_t shortest = 0xFFFF;
  for (const VariantInfo& v : kVariantTable) {
    if (v.removable && v.length < shortest) shortest = v.length;
  }
  return shortest;
}
inline constexpr std::uint16_t kShortestRemovable = ShortestRemovable();

// A repair keeps the body it read at the front of the entry block and
// compares the file against it through the rest of the block: the header
// read again, and the body read again with one byte more to see that the
// file still ends there. The rest must hold both, for every variant.
inline constexpr std::size_t kScratchOffset = kLongestRemovable + 1u;
inline constexpr std::size_t kScratchSize = kEntryBlockSize - kScratchOffset;

[[nodiscard]] constexpr bool ScratchFitsEveryVariant() {
  for (const VariantInfo& v : kVariantTable) {
    if (!v.removable) continue;
    if (v.length + 1u > kScratchSize) return false;
    if (v.length >= kScratchOffset) return false;
  }
  return mz::kHeaderReadSize <= kScratchSize;
}
static_assert(ScratchFitsEveryVariant(),
              "the entry block cannot hold a removable body and its check");

}  // namespace velk
