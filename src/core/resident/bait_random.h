// The bait test's random numbers: a 32-bit linear congruential generator
// seeded from the time of day, whose draws decide names, sizes, filler and
// time stamps of the baits.
#pragma once

#include <cstdint>

#include "core/platform/dos_types.h"

namespace velk {

class BaitRandom {
 public:
  BaitRandom() = default;
  explicit BaitRandom(std::uint32_t state) : state_(state) {}

  // Low word hour * 256 + minute, high word second * 256 + hundredths.
  void Seed(const TimeOfDay& time);

  // Advances the state, then gives its upper 16 bits modulo k (0 to k - 1;
  // 0 for k = 0).
  std::uint16_t Random(std::uint16_t k);

  [[nodiscard]] std::uint32_t State() const { return state_; }

 private:
  std::uint32_t state_ = 0;
};

}  // namespace velk
