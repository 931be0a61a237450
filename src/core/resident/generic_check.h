// The generic virus test: two bait programs are written, run and measured
// in the baits' place (the current directory of C: on DOS, see
// BaitPlace); growth of either, or a ".COM" companion
// beside the EXE bait or the program's own file, means an active infector.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"
#include "core/platform/text.h"

namespace velk {

struct GenericTestState {
  // Skips the test on a system started from A: or B:.
  bool SkipTestOnFloppyBoot = true;
};

inline constexpr const char* kTestPassed = "-- OK! --";
inline constexpr const char* kTestSkipped = "-- ok! --";

// "-- ok! --" when skipped (floppy boot with the switch on, no place for
// the baits, under 75,000 bytes free there), "-- OK! --" when clean, else
// "Type: ... Virus".
// Never ends the program; leaves no bait and no pending I/O result.
[[nodiscard]] ShortText RunGenericTest(Platform& platform,
                                       const GenericTestState& state);

// What the test found: the growth of each bait (reported when above 0)
// and a companion file with its size (shown when above 0).
struct BaitFindings {
  std::int32_t com_growth = 0;
  std::int32_t exe_growth = 0;
  bool companion = false;
  std::int32_t companion_size = 0;
};

// "-- OK! --" for no finding, else "Type: COM=438/EXE=438 Virus" and the
// like.
[[nodiscard]] ShortText GenericTestText(const BaitFindings& findings);

}  // namespace velk
