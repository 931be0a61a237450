// The host's stand-in for the BIOS data area, the display status port and
// text-mode video memory: stores into video memory are drawn on the
// terminal at their cell without moving its cursor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace velk::posix {

class PosixConsole;
class HostProbe;  // tests/support

class PosixHardware final : public PcHardware {
 public:
  // Without a console (tests of the host layer alone) nothing is drawn.
  explicit PosixHardware(PosixConsole* console = nullptr, int out_fd = 1);

  // Mode 3 (80 columns of colour text), the terminal's columns and rows.
  std::uint8_t BiosByte(std::uint16_t offset) override;
  std::uint16_t BiosWord(std::uint16_t offset) override;
  // Port 3DAh: bit 0 alternates, so every wait for a retrace ends at once.
  std::uint8_t ReadPort(std::uint16_t port) override;
  void DisableInterrupts() override {}
  void EnableInterrupts() override {}
  // Video memory reads what this layer stored there itself: the host
  // cannot read a terminal's cells back, and a cell it never stored
  // reads as a blank in light grey.
  std::uint8_t ReadMemory(FarPointer address) override;
  void WriteMemory(FarPointer address, std::uint8_t value) override;
  // Not an 8086: the upper flag bits do not stick at 1.
  std::uint16_t ReadFlags() override { return 0x0202; }
  std::uint16_t ProbeFlags(std::uint16_t value) override { return value; }

 private:
  friend class HostProbe;

  // The escape sequence that draws one cell at 0-based column and row;
  // colours off: reverse video for a coloured background.
  [[nodiscard]] static std::string CellSequence(int column, int row,
                                                std::uint8_t character,
                                                std::uint8_t attribute,
                                                bool colours);
  std::uint8_t* ShadowByte(FarPointer address);
  void Draw(std::uint16_t cell);
  ConsoleWindowRect Window() const;

  PosixConsole* console_;
  int out_fd_;
  bool retrace_ = true;
  // Two bytes per cell, 80 cells per row, as many rows as a row byte
  // can name.
  std::vector<std::uint8_t> shadow_;
};

}  // namespace velk::posix
