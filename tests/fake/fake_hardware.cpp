// Stub of the fake hardware.
#include "fake/fake_hardware.h"

#include "fake/fake_console.h"

namespace velk::fake {

std::uint8_t FakeHardware::BiosByte(std::uint16_t offset) {
  if (offset == 0x49) return 3;   // video mode: 80x25 colour text
  if (offset == 0x84) return 24;  // rows on screen minus one
  return 0;
}
std::uint16_t FakeHardware::BiosWord(std::uint16_t offset) {
  return offset == 0x4A ? 80 : 0;
}
std::uint8_t FakeHardware::ReadPort(std::uint16_t) { return 0; }
std::uint8_t FakeHardware::ReadMemory(FarPointer) { return 0; }
void FakeHardware::WriteMemory(FarPointer, std::uint8_t) { (void)console_; }

}  // namespace velk::fake
