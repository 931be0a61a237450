// The fake machine's hardware: BIOS bytes from settable fields, a display
// status port whose retrace bit alternates, video memory on the console's
// cells, device headers through the fake system.
#include "fake/fake_hardware.h"

#include "fake/fake_console.h"
#include "fake/fake_system.h"

namespace velk::fake {
namespace {

// Answers the program's hardware access from plain fields and keeps logs of port reads, memory
// writes and probed flags. Memory access tries the screen first through VideoByte, so the program
// and the console share the same cells. Other reads go on to the BIOS fields, the device headers
// and last the memory map. The interrupt calls only set a flag, which is logged with each port
// read and memory write.
constexpr std::uint16_t kBiosSegment = 0x40;
constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kStatusPort = 0x3DA;

// 0040:0049 becomes 00400049h. Two spellings of one physical address, such as 0040:0010 and
// 0041:0000, get different keys.
std::uint32_t Key(FarPointer address) {
  return (static_cast<std::uint32_t>(address.segment) << 16) | address.offset;
}

}  // namespace

std::uint8_t FakeHardware::BiosByte(std::uint16_t offset) {
  switch (offset) {
    case 0x49:
      return video_mode;
    case 0x4A:
      return static_cast<std::uint8_t>(screen_columns);
    case 0x4B:
      return static_cast<std::uint8_t>(screen_columns >> 8);
    case 0x84:
      return rows_less_one;
    default:
      return 0;
  }
}

std::uint16_t FakeHardware::BiosWord(std::uint16_t offset) {
  // Low byte first, as on the PC: 80 columns read as 50h at 4Ah and 00h at 4Bh, together 0050h.
  return static_cast<std::uint16_t>(
      BiosByte(offset) |
      (BiosByte(static_cast<std::uint16_t>(offset + 1)) << 8));
}

std::uint8_t FakeHardware::ReadPort(std::uint16_t port) {
  port_reads.push_back(port);
  port_reads_interrupts_off.push_back(interrupts_off);
  if (port != kStatusPort) return 0xFF;
  // The flip comes before the answer, so the initial true makes the first read give 0.
  retrace_ = !retrace_;
  return retrace_ ? 0x01 : 0x00;
}

void FakeHardware::DisableInterrupts() {
  ++interrupts_disabled;
  interrupts_off = true;
}

// Calls do not nest: one enable ends any number of disables.
void FakeHardware::EnableInterrupts() { interrupts_off = false; }

std::uint8_t* FakeHardware::VideoByte(FarPointer address) {
  if (address.segment != kColourSegment && address.segment != kMonoSegment) {
    return nullptr;
  }
  // A cell is a character byte and an attribute byte. With 80 columns, offset 163 is cell 81, the
  // attribute at column 1 of row 1.
  const int cell = address.offset / 2;
  const int column = cell % FakeConsole::kColumns;
  const int row = cell / FakeConsole::kColumns;
  if (row >= FakeConsole::kRows) return nullptr;
  Cell& c = console_.CellRef(column, row);
  return address.offset % 2 == 0 ? &c.character : &c.attribute;
}

std::uint8_t FakeHardware::ReadMemory(FarPointer address) {
  if (const std::uint8_t* video = VideoByte(address)) return *video;
  // This segment is answered from the fields alone, so a test sets those and not the memory map.
  if (address.segment == kBiosSegment) return BiosByte(address.offset);
  std::uint8_t value = 0;
  if (system_ != nullptr && system_->DeviceHeaderByte(address, value)) {
    return value;
  }
  const auto it = memory.find(Key(address));
  return it == memory.end() ? std::uint8_t{0} : it->second;
}

void FakeHardware::WriteMemory(FarPointer address, std::uint8_t value) {
  memory_writes.push_back({address, value, interrupts_off});
  if (std::uint8_t* video = VideoByte(address)) {
    *video = value;
    return;
  }
  memory[Key(address)] = value;
}

void FakeHardware::PokeByte(FarPointer address, std::uint8_t value) {
  // Goes straight to the map, so a test's preparation does not show up in memory_writes.
  memory[Key(address)] = value;
}

std::uint16_t FakeHardware::ProbeFlags(std::uint16_t value) {
  flags_written.push_back(value);
  // On an 8086, writing 0246h reads back as F246h; the log above keeps the value as it was
  // written.
  flags = is_8086 ? static_cast<std::uint16_t>(value | 0xF000) : value;
  return flags;
}

}  // namespace velk::fake
