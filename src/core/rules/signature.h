// The signature matcher and the family's detection rule: a hex pattern
// whose first byte lies inside a window at the front of a block.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/text.h"

namespace velk {

struct Signature {
  const char* pattern_text;  // two hex digits a byte, first byte first
  std::uint8_t first_byte;
  std::uint16_t window;
};

// AH=48h BX=001Fh INT 21h: allocate 31 paragraphs.
inline constexpr Signature kAllocSignature{"b448bb1f00cd21", 0xB4, 48};
// POP SI; SUB SI,3; MOV AX,imm16 (opcode only).
inline constexpr Signature kDeltaSignature{"5e83ee03b8", 0x5E, 16};
// MOV ES,AX; MOV WORD ES:[1],8; INC AX; MOV ES,AX.
inline constexpr Signature kMcbSignature{"8ec026c70601000800408ec0", 0x8E, 86};

// The converted pattern never holds more than this many bytes; a longer
// pattern text is never found.
inline constexpr std::size_t kMaxPatternBytes = 32;

// Searches `block` for the pattern with its first byte at an offset k with
// k + 1 < window. Only the bytes of `block` are looked at: a candidate
// whose pattern would run past its end fails. end_position is set to 0, and
// on success to k + 1 + the pattern length in bytes.
[[nodiscard]] bool MatchSignature(std::span<const std::uint8_t> block,
                                  const ShortText& pattern_text,
                                  std::uint8_t first_byte, std::uint16_t window,
                                  std::uint16_t& end_position);

// The detection rule over the bytes read from the entry point.
[[nodiscard]] bool MatchesVelkor(std::span<const std::uint8_t> entry_bytes);

}  // namespace velk
