// The detector: the verdict on a program from its bytes alone, with no
// I/O. Files, archive members and disk-image files all go through it.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/verdict.h"

namespace velk {

// `header`: the bytes read from offset 0 (the first 30 are looked at);
// `entry_bytes`: the bytes read from the entry point that FindEntryPoint
// gives for that header, at most 5,001. kFound with the number of entry
// bytes as the variant length when the detection rule matches them, kClean
// otherwise (also when the header gives no entry point).
[[nodiscard]] Verdict Detect(std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> entry_bytes);

// The same for a program held whole (or at least up to 5,001 bytes past
// its entry point) in memory: the entry point, the block from there, the
// rule.
[[nodiscard]] Verdict DetectInImage(std::span<const std::uint8_t> image);

}  // namespace velk
