// The detector: the finding on a program from its bytes alone, with no
// I/O, and the reads it needs. Files, archive members and disk-image files
// all go through it.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/verdict.h"

namespace velk {

// The read that follows the header's: `length` bytes from `offset`, the
// entry point that the header gives. Length 0: nothing more to read (no
// entry point, or one at or past the end of the file).
struct EntryRead {
  std::int32_t offset = 0;
  std::uint16_t length = 0;
};

// A size not known to the reader: its read from the entry point then ends
// where the file does.
inline constexpr std::int32_t kSizeUnknown = INT32_MAX;

// What a check reads after the header (the first 30 bytes of the file, or
// all of them when it is shorter): the block of at most 5,001 bytes at the
// entry point, cut at `file_size`.
[[nodiscard]] EntryRead NextRead(std::span<const std::uint8_t> header,
                                 std::int32_t file_size);

enum class FindingKind : std::uint8_t {
  kNone,           // clean: see the reason
  kVariant,        // the rule matched a body of a length a repair knows
  kUnknownLength,  // the rule matched a body of any other length
};

// Why nothing was found.
enum class NoFindingReason : std::uint8_t {
  kNoEntryPoint,  // the header gives none
  kNoMatch,       // the rule failed on the bytes at the entry point
};

struct Finding {
  FindingKind kind = FindingKind::kNone;
  // The number of bytes from the entry point to the end of the file (at
  // most the 5,001 read): the variant's name.
  std::uint16_t length = 0;
  NoFindingReason reason = NoFindingReason::kNoEntryPoint;

  // kFound with the length, or clean.
  [[nodiscard]] constexpr Verdict AsVerdict() const {
    if (kind == FindingKind::kNone) return {};
    return {Outcome::kFound, length};
  }
};

// The check: `header`, the bytes read from offset 0 (the first 30 are
// looked at); `entry_bytes`, the bytes read as NextRead says (more than
// 5,001 are never looked at).
[[nodiscard]] Finding CheckProgram(std::span<const std::uint8_t> header,
                                   std::span<const std::uint8_t> entry_bytes);

// CheckProgram's finding as a verdict.
[[nodiscard]] Verdict Detect(std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> entry_bytes);

// The same for a program held whole (or at least up to 5,001 bytes past
// its entry point) in memory: the header, the read that follows, the check.
[[nodiscard]] Verdict DetectInImage(std::span<const std::uint8_t> image);

}  // namespace velk
