// The bytes of a bait program: the stub that prints nothing and ends, the
// MZ header of the EXE bait with its size fields, and the bait's time
// stamp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/platform/dos_types.h"
#include "core/resident/bait_random.h"

namespace velk {

inline constexpr std::size_t kBaitStubSize = 102;
inline constexpr std::size_t kBaitHeaderSize = 512;

// mov ah,09h; mov dx,0116h; int 21h; int 20h; then "$" filler. Offset
// 0116h of the program segment falls inside the "$" run for every filler
// length 0 to 7, so the print shows nothing.
[[nodiscard]] std::array<std::uint8_t, kBaitStubSize> BaitStub();

// The 512-byte MZ header with the first-pass size fields (65h bytes in the
// last page, 3 pages); CS:IP FFF0:0100 and SS:SP FFF0:0200 put the image
// where a COM program would be.
[[nodiscard]] std::array<std::uint8_t, kBaitHeaderSize> BaitHeader();

// The MZ size fields for a file of `size` bytes: the bytes in the last
// page (size mod 512) and the pages, a partial last page counted.
struct MzSizeFields {
  std::uint16_t last_page_bytes = 0;  // e_cblp
  std::uint16_t pages = 0;            // e_cp
  friend bool operator==(const MzSizeFields&, const MzSizeFields&) = default;
};
[[nodiscard]] MzSizeFields SizeFieldsFor(std::int32_t size);
inline constexpr std::size_t kMzLastPageOffset = 2;

// The one-byte flag instruction (F8h to FDh) that fills the bytes before
// the stub and ends the file. One draw.
[[nodiscard]] std::uint8_t DrawFillerByte(BaitRandom& random);

// A time stamp of 1983 to 1995. Six draws: hour, minute, second, year,
// month, day.
[[nodiscard]] DateTime DrawBaitStamp(BaitRandom& random);

}  // namespace velk
