// A run-time error ends the program at once: the exit procedures run,
// then the error line is written, then the program ends with the code.
#pragma once

#include <cstdint>

#include "core/console/reporter.h"
#include "core/platform/platform.h"

namespace velk {

inline constexpr std::uint16_t kRunErrorHeap = 203;
// An invariant of the program's own did not hold.
inline constexpr std::uint16_t kRunErrorAssertion = 227;

[[noreturn]] void EndWithRunError(DosSystem& system, Reporter& reporter,
                                  std::uint16_t code);

}  // namespace velk
