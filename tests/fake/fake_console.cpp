// The fake text screen: output at the cursor in the current attribute,
// with the BIOS teletype's control characters, wrapping and scrolling; the
// key queue; the speaker log; Ctrl-Break through the fake system.
#include "fake/fake_console.h"

#include <gtest/gtest.h>

#include "core/platform/encoding.h"

namespace velk::fake {

std::ostream& operator<<(std::ostream& out, const ToneEvent& event) {
  switch (event.kind) {
    case ToneEvent::Kind::kStart:
      return out << "start " << event.value;
    case ToneEvent::Kind::kStop:
      return out << "stop";
    case ToneEvent::Kind::kPause:
      return out << "pause " << event.value;
  }
  return out;
}

// The transcript takes the text exactly as passed, control characters included, while the screen
// gets it one decoded character at a time, converted to code page 437.
void FakeConsole::Write(std::span<const char> text) {
  // Comes before the transcript and the cells are touched, so a pending break is dealt with ahead
  // of the new text.
  HandleBreak();
  transcript.append(text.data(), text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const DecodedChar c = DecodeChar(text, offset);
    offset += c.length;
    const std::uint8_t character = Cp437Of(c.code);
    switch (character) {
      case 7:
        ++bell_count;
        break;
      case 8:
        // Backspace only moves the cursor: the cell keeps its character, and at the left edge the
        // cursor stays put instead of going back up a row.
        if (cursor_x > kWindow.left) --cursor_x;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        cursor_x = kWindow.left;
        break;
      default:
        Put(character);
        break;
    }
  }
}

void FakeConsole::WriteLine() { Write("\r\n"); }

void FakeConsole::SetForeground(std::uint8_t colour) {
  // Keeps background bits 4-6 and drops blink bit 7; only the low four bits of the colour count.
  // Attribute 0x9F with colour 0x1E gives 0x10 | 0x0E = 0x1E.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
}

void FakeConsole::ClearToLineEnd() {
  HandleBreak();
  for (int x = cursor_x; x <= kWindow.right; ++x) {
    screen_[static_cast<std::size_t>(cursor_y)][static_cast<std::size_t>(x)] =
        Cell{' ', attribute_};
  }
}

void FakeConsole::MoveCursor(std::uint8_t column, std::uint8_t row) {
  // Arguments are 1-based within the window, the stored cursor 0-based: column 80 gives x = 79,
  // while column 81 gives 80, past the right edge, and the whole move is ignored.
  const int x = kWindow.left + column - 1;
  const int y = kWindow.top + row - 1;
  if (column < 1 || row < 1 || x > kWindow.right || y > kWindow.bottom) {
    return;
  }
  cursor_x = x;
  cursor_y = y;
}

std::uint8_t FakeConsole::CursorColumn() const {
  return static_cast<std::uint8_t>(cursor_x - kWindow.left + 1);
}

std::uint8_t FakeConsole::CursorRow() const {
  return static_cast<std::uint8_t>(cursor_y - kWindow.top + 1);
}

char FakeConsole::WaitKey() {
  // A key wait lets even a held break through, unlike output.
  HandleBreak(/*key_wait=*/true);
  if (keys.empty()) {
    // A real machine would wait for ever; Esc answers as "another key".
    ++empty_waits;
    ADD_FAILURE() << "WaitKey found no key queued on the fake console";
    return '\x1B';
  }
  const char key = keys.front();
  keys.pop_front();
  return key;
}

void FakeConsole::StartTone(std::uint16_t hertz) {
  tone_log.push_back({ToneEvent::Kind::kStart, hertz});
}

void FakeConsole::StopTone() {
  tone_log.push_back({ToneEvent::Kind::kStop, 0});
}

// Only logs the pause; no real time passes, so tests do not slow down.
void FakeConsole::PauseFor(std::uint16_t milliseconds) {
  tone_log.push_back({ToneEvent::Kind::kPause, milliseconds});
}

Cell FakeConsole::CellAt(int column, int row) const {
  return screen_.at(static_cast<std::size_t>(row))
      .at(static_cast<std::size_t>(column));
}

Cell& FakeConsole::CellRef(int column, int row) {
  return screen_.at(static_cast<std::size_t>(row))
      .at(static_cast<std::size_t>(column));
}

std::string FakeConsole::RowText(int row) const {
  const auto& cells = screen_.at(static_cast<std::size_t>(row));
  std::size_t end = cells.size();
  // Character 0 counts as blank like a space, so an untouched row gives an empty string.
  while (end > 0 &&
         (cells[end - 1].character == ' ' || cells[end - 1].character == 0)) {
    --end;
  }
  std::string text;
  for (std::size_t i = 0; i < end; ++i) {
    std::array<char, 4> encoded{};
    const std::size_t size =
        EncodeChar(UnicodeOfCp437(cells[i].character), encoded);
    text.append(encoded.data(), size);
  }
  return text;
}

void FakeConsole::PressExtendedKey(std::uint8_t second_code) {
  keys.push_back('\0');
  keys.push_back(static_cast<char>(second_code));
}

void FakeConsole::TakeAttributeFromCursorCell() {
  attribute_ =
      static_cast<std::uint8_t>(CellAt(cursor_x, cursor_y).attribute & 0x7F);
}

void FakeConsole::HandleBreak(bool key_wait) {
  // A held break stays pending, and ReleaseBreak calls here again to deliver it.
  if (!break_pending || (break_held && !key_wait)) return;
  break_pending = false;  // the writes below must not see it again
  keys.clear();
  // The routine runs before Exit, while the program has not yet been ended.
  if (break_routine_ != nullptr) break_routine_(break_context_);
  if (system_ != nullptr) system_->Exit(255);
}

void FakeConsole::Put(std::uint8_t character) {
  screen_[static_cast<std::size_t>(cursor_y)]
         [static_cast<std::size_t>(cursor_x)] = Cell{character, attribute_};
  // Wraps as soon as the last column is filled, so the cursor never rests outside the window; a
  // character put at column 79 of row 24 scrolls the screen at once.
  if (++cursor_x > kWindow.right) {
    cursor_x = kWindow.left;
    LineFeed();
  }
}

// Keeps the column; returning to the left edge is up to the carriage return or the wrap in Put.
void FakeConsole::LineFeed() {
  if (cursor_y < kWindow.bottom) {
    ++cursor_y;
  } else {
    ScrollUp();
  }
}

void FakeConsole::ScrollUp() {
  // Runs top down so that each row is copied before it is overwritten.
  for (int y = kWindow.top; y < kWindow.bottom; ++y) {
    screen_[static_cast<std::size_t>(y)] =
        screen_[static_cast<std::size_t>(y + 1)];
  }
  for (auto& blank : screen_[kWindow.bottom]) blank = Cell{' ', attribute_};
}

}  // namespace velk::fake
