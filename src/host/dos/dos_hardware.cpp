// BIOS data, ports, far memory and the flags register on DOS.
#include "host/dos/dos_hardware.h"

#include "host/dos/dos_low.h"

namespace velk::dos {

std::uint8_t DosHardware::BiosByte(std::uint16_t offset) {
  return PeekByte(kBiosDataSegment, offset);
}

std::uint16_t DosHardware::BiosWord(std::uint16_t offset) {
  return PeekWord(kBiosDataSegment, offset);
}

std::uint8_t DosHardware::ReadPort(std::uint16_t port) { return InPort(port); }

void DosHardware::DisableInterrupts() { dos::DisableInterrupts(); }

void DosHardware::EnableInterrupts() { dos::EnableInterrupts(); }

std::uint8_t DosHardware::ReadMemory(FarPointer address) {
  return PeekByte(address.segment, address.offset);
}

void DosHardware::WriteMemory(FarPointer address, std::uint8_t value) {
  PokeByte(address.segment, address.offset, value);
}

std::uint16_t DosHardware::ReadFlags() { return dos::ReadFlags(); }

std::uint16_t DosHardware::ProbeFlags(std::uint16_t value) {
  return WriteAndReadFlags(value);
}

}  // namespace velk::dos
