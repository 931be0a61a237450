// The host's terminal (or pipe) behind the console services.
#pragma once

#include "platform/platform.h"

namespace velk::posix {

// Puts text on standard output through stdio and answers the other console services without a
// terminal. SetForeground replaces only the low four bits of attribute_ and sends nothing, so a
// colour shows only in CurrentAttribute. KeyWaiting is false and WaitKey returns 0 at once, so
// nothing here blocks.
class PosixConsole final : public ConsoleIo {
 public:
  using ConsoleIo::Write;
  void Write(std::span<const char> text) override;
  void WriteLine() override;
  void SetForeground(std::uint8_t colour) override;
  std::uint8_t CurrentAttribute() const override { return attribute_; }
  void ClearToLineEnd() override {}
  void MoveCursor(std::uint8_t, std::uint8_t) override {}
  std::uint8_t CursorColumn() const override { return 1; }
  std::uint8_t CursorRow() const override { return 1; }
  ConsoleWindowRect ConsoleWindow() const override { return {}; }
  bool KeyWaiting() override { return false; }
  char WaitKey() override { return 0; }
  void StartTone(std::uint16_t) override {}
  void StopTone() override {}
  void PauseFor(std::uint16_t) override {}
  bool ProgressWanted() override { return false; }

 private:
  std::uint8_t attribute_ = 0x07;
};

}  // namespace velk::posix
