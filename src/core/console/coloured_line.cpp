// The coloured line writer.
#include "core/console/coloured_line.h"

#include <cstddef>
#include <span>

namespace velk {
namespace {

// Walks the bytes once and holds a run back until the colour changes: "AB-1" goes out as "AB" in
// light grey, "-" in cyan and "1" in light grey.
void WriteColouredBytes(ConsoleIo& console, std::span<const char> bytes) {
  std::size_t run_start = 0;
  std::uint8_t run_colour = 0;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const DecodedChar c = DecodeChar(bytes, offset);
    const std::uint8_t colour = ColourOfCp437(Cp437Of(c.code));
    // The first character only sets the run's colour; compared with the initial 0 it would cause
    // an empty write.
    if (offset == 0) {
      run_colour = colour;
    } else if (colour != run_colour) {
      console.SetForeground(run_colour);
      console.Write(bytes.subspan(run_start, offset - run_start));
      run_start = offset;
      run_colour = colour;
    }
    offset += c.length;
  }
  // No colour change follows the last run, so it is written here; an empty text has none and gets
  // just the colour reset and line end.
  if (offset > run_start) {
    console.SetForeground(run_colour);
    console.Write(bytes.subspan(run_start, offset - run_start));
  }
  console.SetForeground(kColourLightGrey);
  console.WriteLine();
}

}  // namespace

std::uint8_t ColourOfCp437(std::uint8_t byte) {
  // The tests run in this order, a later one overriding an earlier one.
  std::uint8_t colour = kColourLightGrey;
  if (byte < '0') colour = kColourCyan;
  if (byte >= '[' && byte <= '`') colour = kColourLightCyan;
  if (byte > 'z') colour = kColourLightBlue;
  // 0xFE is also above 'z', so this test must stay after the light blue one.
  if (byte == 0xFE) colour = kColourWhite;
  return colour;
}

void WriteColouredLine(ConsoleIo& console, const ShortText& text) {
  WriteColouredBytes(console, text.Bytes());
}

#if !defined(VELK_TARGET_DOS)
void WriteColouredLine(ConsoleIo& console, const PathText& text) {
  WriteColouredBytes(console, text.Bytes());
}
#endif

void WriteColouredLine(ConsoleIo& console, const char* text) {
  WriteColouredLine(console, ShortText(text));
}

}  // namespace velk
