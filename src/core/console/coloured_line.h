// The coloured line writer: every character in the colour of its class,
// then the resting colour and a line end.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"
#include "core/platform/text.h"

namespace velk {

// Text colours by their DOS numbers.
inline constexpr std::uint8_t kColourCyan = 3;
inline constexpr std::uint8_t kColourLightGrey = 7;
inline constexpr std::uint8_t kColourLightBlue = 9;
inline constexpr std::uint8_t kColourLightCyan = 11;
inline constexpr std::uint8_t kColourYellow = 14;
inline constexpr std::uint8_t kColourWhite = 15;

// The colour of a character by its code page 437 byte: below "0" cyan,
// [ \ ] ^ _ ` light cyan, above "z" light blue, the block ■ white, the rest
// light grey.
[[nodiscard]] std::uint8_t ColourOfCp437(std::uint8_t byte);

// Writes the text coloured by class, then sets light grey and ends the
// line. Characters of one colour are written together.
void WriteColouredLine(ConsoleIo& console, const ShortText& text);
#if !defined(VELK_TARGET_DOS)  // on DOS a path is a ShortText
void WriteColouredLine(ConsoleIo& console, const PathText& text);
#endif
void WriteColouredLine(ConsoleIo& console, const char* text);

}  // namespace velk
