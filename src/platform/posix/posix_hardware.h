// The host's stand-in for the BIOS data area, ports and video memory.
#pragma once

#include "platform/platform.h"

namespace velk::posix {

class PosixHardware final : public PcHardware {
 public:
  std::uint8_t BiosByte(std::uint16_t offset) override;
  std::uint16_t BiosWord(std::uint16_t offset) override;
  std::uint8_t ReadPort(std::uint16_t) override { return 0; }
  void DisableInterrupts() override {}
  void EnableInterrupts() override {}
  std::uint8_t ReadMemory(FarPointer) override { return 0; }
  void WriteMemory(FarPointer, std::uint8_t) override {}
  // Not an 8086: the upper flag bits do not stick at 1.
  std::uint16_t ProbeFlags(std::uint16_t value) override { return value; }
};

}  // namespace velk::posix
