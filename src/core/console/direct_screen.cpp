// Direct screen output over the BIOS data area, the display status port and
// text-mode video memory.
#include "core/console/direct_screen.h"

#include "core/platform/encoding.h"

namespace velk {
namespace {

constexpr std::uint8_t kRetraceBit = 0x01;
constexpr std::uint8_t kGetVideoMode = 0x0F;

void WaitRetrace(PcHardware& hardware, bool in_retrace) {
  const std::uint8_t wanted = in_retrace ? kRetraceBit : 0;
  while ((hardware.ReadPort(kDisplayStatusPort) & kRetraceBit) != wanted) {
  }
}

void StoreCell(PcHardware& hardware, std::uint16_t segment,
               std::uint16_t offset, std::uint8_t character,
               std::uint8_t attribute) {
  hardware.WriteMemory({segment, offset}, character);
  hardware.WriteMemory({segment, static_cast<std::uint16_t>(offset + 1)},
                       attribute);
}

}  // namespace

void DetectVideo(DosSystem& system, PcHardware& hardware, VideoState& video) {
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(kGetVideoMode << 8);
  hardware.DisableInterrupts();
  system.Intr(0x10, regs);
  hardware.EnableInterrupts();
  video.VideoSegment =
      regs.Al() == kMonoTextMode ? kMonoTextSegment : kColourTextSegment;
}

void WriteDirect(PcHardware& hardware, std::uint8_t column, std::uint8_t row,
                 std::uint8_t attribute, const ShortText& text) {
  // At most 255 characters from row 255: the offset stays below 64 KB.
  auto offset = static_cast<std::uint16_t>((row * kCellsPerRow + column) * 2);
  if (text.Empty()) return;
  const bool mono = hardware.BiosByte(kBiosVideoMode) == kMonoTextMode;
  const std::uint16_t segment = mono ? kMonoTextSegment : kColourTextSegment;
  const std::span<const char> bytes = text.Bytes();
  for (std::size_t at = 0; at < bytes.size();) {
    const DecodedChar c = DecodeChar(bytes, at);
    at += c.length;
    const std::uint8_t character = Cp437Of(c.code);
    if (mono) {
      StoreCell(hardware, segment, offset, character, attribute);
    } else {
      // One cell per retrace, with interrupts off from the start of the
      // wait to the store, so that the store falls inside the retrace.
      WaitRetrace(hardware, false);
      hardware.DisableInterrupts();
      WaitRetrace(hardware, true);
      StoreCell(hardware, segment, offset, character, attribute);
      hardware.EnableInterrupts();
    }
    offset = static_cast<std::uint16_t>(offset + 2);
  }
}

}  // namespace velk
