// The fake machine's BIOS data area, display status port, video memory
// (mapped onto the fake console's cells), device headers and flags.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/platform/platform.h"

namespace velk::fake {

class FakeConsole;
class FakeSystem;

// One store into memory, and whether interrupts were off at the time.
struct MemoryWrite {
  FarPointer address;
  std::uint8_t value;
  bool interrupts_off;
};

class FakeHardware final : public PcHardware {
 public:
  explicit FakeHardware(FakeConsole& console, FakeSystem* system = nullptr)
      : console_(console), system_(system) {}
  std::uint8_t BiosByte(std::uint16_t offset) override;
  std::uint16_t BiosWord(std::uint16_t offset) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  std::uint8_t ReadMemory(FarPointer address) override;
  void WriteMemory(FarPointer address, std::uint8_t value) override;
  std::uint16_t ReadFlags() override { return flags; }
  std::uint16_t ProbeFlags(std::uint16_t value) override;

  // ---- Test side.
  // BIOS data: 0040:0049 video mode, 0040:004A columns, 0040:0084 rows - 1.
  std::uint8_t video_mode = 3;
  std::uint16_t screen_columns = 80;
  std::uint8_t rows_less_one = 24;
  // An 8086: flag bits 12-15 always read 1.
  bool is_8086 = false;
  // The flags register: what ReadFlags gives, and the last value written.
  std::uint16_t flags = 0x7246;
  std::vector<std::uint16_t> flags_written;
  // Ports read, in order. Port 3DAh answers with bit 0 alternating 0, 1,
  // 0, 1 ..., so that every wait for a retrace or its end is one read.
  std::vector<std::uint16_t> port_reads;
  // For each port read, whether interrupts were off at the time.
  std::vector<bool> port_reads_interrupts_off;
  // Stores into memory, in order (video memory included).
  std::vector<MemoryWrite> memory_writes;
  int interrupts_disabled = 0;  // DisableInterrupts calls
  bool interrupts_off = false;
  // Bytes of memory outside video memory and the BIOS data area (the
  // code a vector points at, say), by segment:offset.
  std::map<std::uint32_t, std::uint8_t> memory;
  void PokeByte(FarPointer address, std::uint8_t value);

 private:
  // The fake console's cell byte behind a video address; null outside
  // the screen.
  std::uint8_t* VideoByte(FarPointer address);

  FakeConsole& console_;
  FakeSystem* system_;
  bool retrace_ = true;  // the next status read answers "no retrace"
};

}  // namespace velk::fake
