// The one place that knows how texts are encoded: UTF-8 on the host,
// code page 437 bytes on DOS. Everything that walks a text character by
// character, or needs a character's code page 437 value, comes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/platform/target.h"

namespace velk {

struct DecodedChar {
  std::uint32_t code;   // Unicode scalar value (host) or CP437 byte (DOS)
  std::uint8_t length;  // bytes taken; an invalid byte counts as one
};

// Decodes the character at `offset` of `bytes` (offset < bytes.size()).
// A malformed or truncated sequence decodes as its first byte alone, with
// the code 0xFFFD on the host, so every byte sequence has a length.
constexpr DecodedChar DecodeChar(std::span<const char> bytes,
                                 std::size_t offset) {
  const auto b0 = static_cast<std::uint8_t>(bytes[offset]);
#if defined(VELK_TARGET_DOS)
  return {b0, 1};
#else
  if (b0 < 0x80) return {b0, 1};
  const DecodedChar invalid{0xFFFD, 1};
  std::size_t need = 0;
  std::uint32_t code = 0;
  std::uint32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, code = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, code = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, code = b0 & 0x07u, min = 0x10000;
  } else {
    return invalid;
  }
  if (bytes.size() - offset <= need) return invalid;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[offset + i]);
    if ((b & 0xC0u) != 0x80u) return invalid;
    code = (code << 6) | (b & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return invalid;
  }
  return {code, static_cast<std::uint8_t>(need + 1)};
#endif
}

// The code page 437 byte of a decoded character: ASCII as itself, the
// characters this program writes by their CP437 bytes, anything else 0xFF
// (never 0xFE, so only a real block counts as one).
std::uint8_t Cp437Of(std::uint32_t code);

// The Unicode character of a code page 437 byte (for the fake screen and
// the DOS texts of tests).
std::uint32_t UnicodeOfCp437(std::uint8_t byte);

// Appends the encoding of a Unicode scalar to `out` (at most 4 bytes);
// returns the number of bytes written.
std::size_t EncodeChar(std::uint32_t code, std::span<char, 4> out);

// The characters of the frames and markers, in the target's encoding.
#if defined(VELK_TARGET_DOS)
inline constexpr const char* kBlockMark = "\xFE";    // ■
inline constexpr const char* kFrameSingle = "\xC4";  // ─
inline constexpr const char* kFrameDouble = "\xCD";  // ═
#else
inline constexpr const char* kBlockMark = "\u25A0";
inline constexpr const char* kFrameSingle = "\u2500";
inline constexpr const char* kFrameDouble = "\u2550";
#endif

}  // namespace velk
