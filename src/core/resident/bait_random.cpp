// The bait test's random numbers.
#include "core/resident/bait_random.h"

namespace velk {

namespace {
// Steps a 32-bit state once per draw, so equal seeds and an equal order of calls repeat the same
// numbers.
constexpr std::uint32_t kMultiplier = 0x08088405u;  // 134775813
}

void BaitRandom::Seed(const TimeOfDay& time) {
  const auto low = static_cast<std::uint32_t>(((time.hour & 0xFFu) << 8) |
                                              (time.minute & 0xFFu));
  const auto high = static_cast<std::uint32_t>(((time.second & 0xFFu) << 8) |
                                               (time.hundredths & 0xFFu));
  state_ = (high << 16) | low;
}

std::uint16_t BaitRandom::Random(std::uint16_t k) {
  state_ = state_ * kMultiplier + 1u;  // unsigned: wraps modulo 2^32
  // Tested after the step, so a draw with k = 0 still moves the sequence on without dividing by
  // zero.
  if (k == 0) return 0;
  return static_cast<std::uint16_t>((state_ >> 16) % k);
}

}  // namespace velk
