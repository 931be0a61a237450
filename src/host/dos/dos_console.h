// The console on DOS: text written straight into video memory at the
// cursor, the cursor and scrolling through the BIOS (interrupt 10h), keys
// through the BIOS keyboard (16h), the speaker through the timer's
// channel 2, the pause calibrated on the BIOS tick, and Ctrl-Break.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"

namespace velk::dos {

class DosConsole final : public ConsoleIo {
 public:
  // Text modes 0-3 and 7 stay, any other becomes mode 3; the window, the
  // attribute under the cursor and the cursor are read.
  void Start();

  void Write(std::span<const char> text) override;
  void WriteLine() override;
  void SetForeground(std::uint8_t colour) override;
  [[nodiscard]] std::uint8_t CurrentAttribute() const override {
    return attribute_;
  }
  void ClearToLineEnd() override;
  void MoveCursor(std::uint8_t column, std::uint8_t row) override;
  [[nodiscard]] std::uint8_t CursorColumn() const override {
    return static_cast<std::uint8_t>(column_ - window_.left + 1);
  }
  [[nodiscard]] std::uint8_t CursorRow() const override {
    return static_cast<std::uint8_t>(row_ - window_.top + 1);
  }
  [[nodiscard]] ConsoleWindowRect ConsoleWindow() const override {
    return window_;
  }
  bool KeyWaiting() override;
  char WaitKey() override;
  void StartTone(std::uint16_t hertz) override;
  void StopTone() override;
  void PauseFor(std::uint16_t milliseconds) override;
  bool ProgressWanted() override { return true; }
  void SetBreakRoutine(BreakRoutine routine, void* context) override {
    break_routine_ = routine;
    break_context_ = context;
  }
  void HoldBreak() override { break_held_ = true; }
  void ReleaseBreak() override {
    break_held_ = false;
    ActOnBreak(false);
  }

 private:
  // `key_wait`: a held break is honoured all the same.
  void ActOnBreak(bool key_wait);
  void PutCharacter(char c);
  void NewRow();
  void PlaceCursor();
  void StoreCell(std::uint8_t column, std::uint8_t row, char c);
  [[nodiscard]] std::uint32_t LoopsPerTick();

  ConsoleWindowRect window_;
  std::uint8_t attribute_ = 0x07;
  std::uint8_t column_ = 0;  // 0-based screen cell of the cursor
  std::uint8_t row_ = 0;
  std::uint8_t page_ = 0;
  std::uint16_t page_offset_ = 0;
  std::uint16_t video_segment_ = 0xB800;
  std::uint16_t columns_ = 80;
  char pending_second_ = 0;
  bool second_waiting_ = false;
  std::uint32_t loops_per_tick_ = 0;
  bool break_held_ = false;
  BreakRoutine break_routine_ = nullptr;
  void* break_context_ = nullptr;
};

}  // namespace velk::dos
