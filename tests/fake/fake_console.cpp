// Stub of the fake console: records a transcript only.
#include "fake/fake_console.h"

namespace velk::fake {

void FakeConsole::Write(std::span<const char> text) {
  transcript.append(text.data(), text.size());
}
void FakeConsole::WriteLine() { transcript += "\r\n"; }
void FakeConsole::SetForeground(std::uint8_t colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
}
void FakeConsole::ClearToLineEnd() {}
void FakeConsole::MoveCursor(std::uint8_t, std::uint8_t) {}
std::uint8_t FakeConsole::CursorColumn() const { return 1; }
std::uint8_t FakeConsole::CursorRow() const { return 1; }
char FakeConsole::WaitKey() {
  if (keys.empty()) return 0;
  const char key = keys.front();
  keys.pop_front();
  return key;
}

}  // namespace velk::fake
