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
// looked at; results of 2 or less mean no entry point.
[[nodiscard]] std::int32_t FindEntryPoint(std::span<const std::uint8_t> header);

}  // namespace velk
