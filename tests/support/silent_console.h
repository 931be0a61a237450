// A console that shows nothing and answers every question plainly (light
// grey, cursor at 1,1, no window, no key), for tests that record or answer
// only the calls they look at.
#pragma once

#include "core/platform/platform.h"

namespace velk::testing {

class SilentConsole : public ConsoleIo {
 public:
  virtual ~SilentConsole() = default;
  using ConsoleIo::Write;
  void Write(std::span<const char>) override {}
  void WriteLine() override {}
  void SetForeground(std::uint8_t) override {}
  std::uint8_t CurrentAttribute() const override { return 7; }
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
  void SetBreakRoutine(BreakRoutine, void*) override {}
  void HoldBreak() override {}
  void ReleaseBreak() override {}
};

}  // namespace velk::testing
