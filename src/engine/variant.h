// Variant naming: the family name and the number of bytes that follow the
// entry point, and the lengths that a repair knows how to undo.
#pragma once

#include <array>
#include <cstdint>

#include "platform/text.h"

namespace velk {

inline constexpr std::array<std::uint16_t, 5> RemovableVariants{434, 438, 511,
                                                                513, 666};
// The longest body a repair works on.
inline constexpr std::uint16_t kLongestRemovable = 666;

// The bytes read from the entry point: at most this many.
inline constexpr std::uint16_t kEntryBlockSize = 5001;

inline constexpr const char* kRemovedSuffix = " removed!";
inline constexpr const char* kUnknownVariantSuffix = " unknown variant!";
inline constexpr const char* kRepairFailedSuffix = " repair failed!";

[[nodiscard]] constexpr bool IsRemovableVariant(std::uint16_t length) {
  for (const std::uint16_t v : RemovableVariants) {
    if (v == length) return true;
  }
  return false;
}

// "Velkor." and the length in decimal, without leading zeros.
[[nodiscard]] ShortText VariantName(std::uint16_t variantLength);

}  // namespace velk
