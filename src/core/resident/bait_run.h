// One bait: written under its name, run as a child program, measured,
// emptied and erased; what it grew by is the sign of an active infector.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"
#include "core/resident/bait_random.h"

namespace velk {

struct BaitRun {
  // The name was taken when the bait was to be created: nothing was
  // written or drawn beyond the filler byte, and a new name is wanted.
  bool name_taken = false;
  // Size after the run minus the target; the target itself when the bait
  // showed no growth and survived its erasure.
  std::int32_t Growth = 0;
};

// Builds the bait (with the MZ header when with_header) as a file of
// exactly `target` bytes, created exclusively, stamps it, runs it with
// "-?" under the system's own vectors, measures and removes it. Draws:
// the filler byte, the filler length, the six of the time stamp.
[[nodiscard]] BaitRun PlaceAndRunBait(Platform& platform, BaitRandom& random,
                                      bool with_header, const ShortText& name,
                                      std::int32_t target);

}  // namespace velk
