// The fake machine's text screen (80x25 cells of code page 437 character
// and attribute), keyboard queue, speaker log and Ctrl-Break.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace velk::fake {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// One call to the speaker.
struct ToneEvent {
  enum class Kind { kStart, kStop, kPause };
  Kind kind;
  std::uint16_t value = 0;  // hertz of a start, milliseconds of a pause
  friend bool operator==(const ToneEvent&, const ToneEvent&) = default;
};
std::ostream& operator<<(std::ostream& out, const ToneEvent& event);

class FakeConsole final : public ConsoleIo {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  FakeConsole() = default;
  // With the system, a pending Ctrl-Break ends the program through it.
  explicit FakeConsole(DosSystem& system) : system_(&system) {}

  using ConsoleIo::Write;
  void Write(std::span<const char> text) override;
  void WriteLine() override;
  void SetForeground(std::uint8_t colour) override;
  std::uint8_t CurrentAttribute() const override { return attribute_; }
  void ClearToLineEnd() override;
  void MoveCursor(std::uint8_t column, std::uint8_t row) override;
  std::uint8_t CursorColumn() const override;
  std::uint8_t CursorRow() const override;
  ConsoleWindowRect ConsoleWindow() const override { return kWindow; }
  bool KeyWaiting() override { return !keys.empty(); }
  char WaitKey() override;
  void StartTone(std::uint16_t hertz) override;
  void StopTone() override;
  void PauseFor(std::uint16_t milliseconds) override;
  bool ProgressWanted() override { return true; }
  void SetBreakRoutine(BreakRoutine routine, void* context) override {
    break_routine_ = routine;
    break_context_ = context;
  }
  void HoldBreak() override { break_held = true; }
  void ReleaseBreak() override {
    break_held = false;
    HandleBreak();
  }

  // --- Test API --------------------------------------------------------
  // Cells by 0-based column and row; out of range throws.
  [[nodiscard]] Cell CellAt(int column, int row) const;
  Cell& CellRef(int column, int row);
  // The row as UTF-8, trailing blanks cut.
  [[nodiscard]] std::string RowText(int row) const;
  // Queues keys as the BIOS would deliver them.
  void PressKey(char key) { keys.push_back(key); }
  void PressExtendedKey(std::uint8_t second_code);
  // As the console layer's start does: the current attribute becomes that
  // of the cell under the cursor, with bit 7 (blink) cleared.
  void TakeAttributeFromCursorCell();

  // Cursor, 0-based screen column and row.
  int cursor_x = 0;
  int cursor_y = 0;
  // Everything written, as UTF-8, in order; line ends as "\r\n".
  std::string transcript;
  // Keys waiting; an extended key is 0 followed by its second code.
  std::deque<char> keys;
  // Speaker calls in order.
  std::vector<ToneEvent> tone_log;
  // Bell characters written (they beep and leave no cell behind).
  int bell_count = 0;
  // WaitKey calls that found no key (a test that forgot to queue one).
  int empty_waits = 0;
  // A Ctrl-Break: at the next output or WaitKey the keys are dropped, "^C"
  // and a line end are written and the program ends with exit code 255.
  bool break_pending = false;
  // Between HoldBreak and ReleaseBreak a pending break waits, but for a
  // key wait.
  bool break_held = false;

 private:
  static constexpr ConsoleWindowRect kWindow{0, 0, kColumns - 1, kRows - 1};

  void HandleBreak(bool key_wait = false);
  BreakRoutine break_routine_ = nullptr;
  void* break_context_ = nullptr;
  void Put(std::uint8_t character);
  void LineFeed();
  void ScrollUp();

  std::array<std::array<Cell, kColumns>, kRows> screen_{};
  std::uint8_t attribute_ = 0x07;
  DosSystem* system_ = nullptr;
};

}  // namespace velk::fake
