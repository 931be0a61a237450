// Finds where a file's first executed instruction lies: from the MZ header,
// or from the near jump at the start of a program without the MZ mark.
#pragma once

#include <cstdint>
#include <span>

namespace velk {

// True when bytes 0 and 1 are each "M" or "Z".
[[nodiscard]] bool HasMzMark(std::span<const std::uint8_t> header);

// The entry offset from the start of the file, 0 when none was found.
// Only the first 30 bytes of `header`, and only those that it holds, are
// looked at; see HasEntryPoint.
[[nodiscard]] std::int32_t FindEntryPoint(std::span<const std::uint8_t> header);

// Whether a result of FindEntryPoint is an entry point: 2 or less is none
// (nothing found, or a jump that would land inside its own first bytes).
[[nodiscard]] constexpr bool HasEntryPoint(std::int32_t entry) {
  return entry > 2;
}

}  // namespace velk
