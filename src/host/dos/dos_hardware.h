// BIOS data, ports, far memory and the flags register on DOS.
#pragma once

#include "core/platform/platform.h"

namespace velk::dos {

class DosHardware final : public PcHardware {
 public:
  std::uint8_t BiosByte(std::uint16_t offset) override;
  std::uint16_t BiosWord(std::uint16_t offset) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  std::uint8_t ReadMemory(FarPointer address) override;
  void WriteMemory(FarPointer address, std::uint8_t value) override;
  std::uint16_t ReadFlags() override;
  std::uint16_t ProbeFlags(std::uint16_t value) override;
};

}  // namespace velk::dos
