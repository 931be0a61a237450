// The fake machine's text screen (80x25 cells of code page 437 character
// and attribute), keyboard queue and speaker log.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velk::fake {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

class FakeConsole final : public ConsoleIo {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  using ConsoleIo::Write;
  void Write(std::span<const char> text) override;
  void WriteLine() override;
  void SetForeground(std::uint8_t colour) override;
  std::uint8_t CurrentAttribute() const override { return attribute_; }
  void ClearToLineEnd() override;
  void MoveCursor(std::uint8_t column, std::uint8_t row) override;
  std::uint8_t CursorColumn() const override;
  std::uint8_t CursorRow() const override;
  ConsoleWindowRect ConsoleWindow() const override { return {}; }
  bool KeyWaiting() override { return !keys.empty(); }
  char WaitKey() override;
  void StartTone(std::uint16_t) override {}
  void StopTone() override {}
  void PauseFor(std::uint16_t) override {}
  bool ProgressWanted() override { return true; }

  // Everything written, as UTF-8, in order (test convenience).
  std::string transcript;
  // Keys waiting; an extended key is 0 followed by its second code.
  std::deque<char> keys;

 private:
  std::uint8_t attribute_ = 0x07;
};

}  // namespace velk::fake
