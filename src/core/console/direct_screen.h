// Direct screen output: where the text screen lies in memory, and writing a
// text with one attribute straight into its cells without moving the cursor.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"

namespace velk {

inline constexpr std::uint16_t kColourTextSegment = 0xB800;
inline constexpr std::uint16_t kMonoTextSegment = 0xB000;
inline constexpr std::uint8_t kMonoTextMode = 7;
// BIOS data area offsets (segment 0040h).
inline constexpr std::uint16_t kBiosVideoMode = 0x49;        // byte
inline constexpr std::uint16_t kBiosScreenColumns = 0x4A;    // word
inline constexpr std::uint16_t kBiosScreenRowsLess1 = 0x84;  // byte
// The display status port of colour adapters; bit 0 is set during a retrace.
inline constexpr std::uint16_t kDisplayStatusPort = 0x3DA;
// Both services count 80 cells of 2 bytes per row, whatever the mode.
inline constexpr std::uint16_t kCellsPerRow = 80;
inline constexpr std::uint16_t kBytesPerRow = kCellsPerRow * 2;

// The segment where the text screen lies; B800h until detected.
struct VideoState {
  std::uint16_t VideoSegment = kColourTextSegment;
};

// Asks the BIOS (interrupt 10h, function 0Fh) for the video mode and sets
// the segment: B000h for mode 7, B800h for every other mode.
void DetectVideo(DosSystem& system, PcHardware& hardware, VideoState& video);

// Stores `text` with `attribute` into consecutive cells from the cell at
// 0-based `column` and `row`; the text runs on into the next row and
// nothing is clipped. Outside mode 7 each cell waits for a retrace of its
// own. An empty text touches nothing.
void WriteDirect(PcHardware& hardware, std::uint8_t column, std::uint8_t row,
                 std::uint8_t attribute, const ShortText& text);

}  // namespace velk
