// A console for the guard tests: passes every call to the fake console and
// keeps a copy of the screen at each WaitKey, when a pop-up is showing.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fake/fake_machine.h"

namespace velk::fake {

struct ScreenAtKey {
  std::array<std::array<Cell, FakeConsole::kColumns>, FakeConsole::kRows> cells;
  std::vector<std::string> rows;  // RowText of each row
};

class ScreenSpy final : public ConsoleIo {
 public:
  explicit ScreenSpy(FakeConsole& console) : c_(console) {}
  using ConsoleIo::Write;
  void Write(std::span<const char> text) override { c_.Write(text); }
  void WriteLine() override { c_.WriteLine(); }
  void SetForeground(std::uint8_t colour) override { c_.SetForeground(colour); }
  std::uint8_t CurrentAttribute() const override {
    return c_.CurrentAttribute();
  }
  void ClearToLineEnd() override { c_.ClearToLineEnd(); }
  void MoveCursor(std::uint8_t column, std::uint8_t row) override {
    c_.MoveCursor(column, row);
  }
  std::uint8_t CursorColumn() const override { return c_.CursorColumn(); }
  std::uint8_t CursorRow() const override { return c_.CursorRow(); }
  ConsoleWindowRect ConsoleWindow() const override {
    return c_.ConsoleWindow();
  }
  bool KeyWaiting() override { return c_.KeyWaiting(); }
  char WaitKey() override {
    ScreenAtKey shot;
    for (int y = 0; y < FakeConsole::kRows; ++y) {
      for (int x = 0; x < FakeConsole::kColumns; ++x) {
        shot.cells[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
            c_.CellAt(x, y);
      }
      shot.rows.push_back(c_.RowText(y));
    }
    shots.push_back(std::move(shot));
    return c_.WaitKey();
  }
  void StartTone(std::uint16_t hertz) override { c_.StartTone(hertz); }
  void StopTone() override { c_.StopTone(); }
  void PauseFor(std::uint16_t ms) override { c_.PauseFor(ms); }
  bool ProgressWanted() override { return c_.ProgressWanted(); }
  void SetBreakRoutine(BreakRoutine r, void* x) override {
    c_.SetBreakRoutine(r, x);
  }
  void HoldBreak() override { c_.HoldBreak(); }
  void ReleaseBreak() override { c_.ReleaseBreak(); }

  std::vector<ScreenAtKey> shots;

 private:
  FakeConsole& c_;
};

// A fake machine whose platform hands out the spy as its console.
struct SpiedMachine {
  FakeMachine machine;
  ScreenSpy spy{machine.console};

  Platform AsPlatform() {
    return {machine.files, machine.system, spy, machine.hardware,
            machine.shared};
  }
  // As FakeMachine::Run, on the spied platform.
  int Run(const std::function<void(Platform&)>& body) {
    return machine.Run([&](Platform&) {
      Platform p = AsPlatform();
      body(p);
    });
  }
};

}  // namespace velk::fake
