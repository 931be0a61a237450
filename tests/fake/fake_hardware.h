// The fake machine's BIOS data area, display status port and video memory.
#pragma once

#include "platform/platform.h"

namespace velk::fake {

class FakeConsole;

class FakeHardware final : public PcHardware {
 public:
  explicit FakeHardware(FakeConsole& console) : console_(console) {}
  std::uint8_t BiosByte(std::uint16_t offset) override;
  std::uint16_t BiosWord(std::uint16_t offset) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void DisableInterrupts() override {}
  void EnableInterrupts() override {}
  std::uint8_t ReadMemory(FarPointer address) override;
  void WriteMemory(FarPointer address, std::uint8_t value) override;
  std::uint16_t ProbeFlags(std::uint16_t value) override { return value; }

 private:
  FakeConsole& console_;
};

}  // namespace velk::fake
