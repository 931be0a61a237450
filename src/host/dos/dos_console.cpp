// The console on DOS.
#include "host/dos/dos_console.h"

#include "host/dos/dos_low.h"

namespace velk::dos {
namespace {

// Drives the PC's text screen, keyboard and speaker through the BIOS, video memory and ports.
// Start reads the screen's state, on which the cell addresses and window limits rest, so it comes
// before any output. Text passes from Write through PutCharacter to StoreCell, which work on
// column_ and row_; PlaceCursor then shows that position on the screen. Write, ClearToLineEnd and
// the key calls first pass through ActOnBreak, which shares velk_break_pending with code outside
// the class.
constexpr std::uint16_t kBiosVideoMode = 0x49;
constexpr std::uint16_t kBiosColumns = 0x4A;
constexpr std::uint16_t kBiosRowsLess1 = 0x84;
constexpr std::uint16_t kBiosPageOffset = 0x4E;
constexpr std::uint16_t kBiosTicks = 0x6C;
constexpr std::uint8_t kMonoMode = 7;
constexpr std::uint8_t kControlC = 3;
constexpr std::uint32_t kTimerHertz = 1193182;
constexpr std::uint16_t kTimerCommand = 0x43;
constexpr std::uint16_t kTimerChannel2 = 0x42;
constexpr std::uint16_t kSpeakerPort = 0x61;

Registers Video(Registers regs) {
  Interrupt(0x10, regs);
  return regs;
}

Registers Keyboard(std::uint16_t ax) {
  Registers regs;
  regs.ax = ax;
  Interrupt(0x16, regs);
  return regs;
}

// Only the low word of the BIOS count, which wraps; callers compare it for equality alone.
std::uint16_t Ticks() { return PeekWord(kBiosDataSegment, kBiosTicks); }

// Keeps the optimiser from removing the pause's empty loop.
void Spin(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) asm volatile("" ::: "memory");
}

}  // namespace

void DosConsole::Start() {
  Registers mode;
  mode.ax = 0x0F00;
  mode = Video(mode);
  std::uint8_t current = mode.Al();
  if (current > 3 && current != kMonoMode) {
    Registers set;
    set.ax = 0x0003;
    (void)Video(set);
    current = 3;
  }
  page_ = static_cast<std::uint8_t>(mode.bx >> 8);
  // Read after any mode change above, since setting a mode makes the BIOS rewrite these fields.
  page_offset_ = PeekWord(kBiosDataSegment, kBiosPageOffset);
  video_segment_ = current == kMonoMode ? 0xB000 : 0xB800;
  columns_ = PeekWord(kBiosDataSegment, kBiosColumns);
  // The limit of 255 keeps the right edge within the window's byte.
  if (columns_ == 0 || columns_ > 255) columns_ = 80;
  std::uint8_t rows_less_1 = PeekByte(kBiosDataSegment, kBiosRowsLess1);
  // A BIOS without this field leaves 0 there: 24 means 25 rows.
  if (rows_less_1 == 0) rows_less_1 = 24;
  window_ = {0, 0, static_cast<std::uint8_t>(columns_ - 1), rows_less_1};

  Registers cursor;
  cursor.ax = 0x0300;
  cursor.bx = static_cast<std::uint16_t>(page_ << 8);
  cursor = Video(cursor);
  column_ = static_cast<std::uint8_t>(cursor.dx & 0xFF);
  row_ = static_cast<std::uint8_t>(cursor.dx >> 8);
  // ClearToLineEnd stops only on meeting the right edge exactly, so the cursor must not start
  // beyond it.
  if (column_ > window_.right) column_ = window_.right;
  if (row_ > window_.bottom) row_ = window_.bottom;

  Registers cell;
  cell.ax = 0x0800;
  cell.bx = static_cast<std::uint16_t>(page_ << 8);
  cell = Video(cell);
  // Bit 7, usually blinking, is dropped.
  attribute_ = static_cast<std::uint8_t>((cell.ax >> 8) & 0x7F);
}

// A Ctrl-Break, or a Ctrl-C in the key buffer, ends the program at the
// next output or key wait: the buffer is emptied, then the routine runs.
// While the break is held only a key wait honours it.
void DosConsole::ActOnBreak(bool key_wait) {
  // Function 01h looks at the next key without taking it and sets the zero flag when there is
  // none; 00h takes a key and waits for one.
  const Registers peek = Keyboard(0x0100);
  if ((peek.flags & kZeroFlag) == 0 && peek.Al() == kControlC) {
    velk_break_pending = 1;
  }
  if (velk_break_pending == 0 || (break_held_ && !key_wait)) return;
  // Cleared before the routine runs: output from the routine comes back through here and would
  // otherwise start it again.
  velk_break_pending = 0;
  for (;;) {
    if ((Keyboard(0x0100).flags & kZeroFlag) != 0) break;
    (void)Keyboard(0x0000);
  }
  // The second half of a two-part key belongs to the input just thrown away.
  second_waiting_ = false;
  if (break_routine_ != nullptr) break_routine_(break_context_);
}

void DosConsole::StoreCell(std::uint8_t column, std::uint8_t row, char c) {
  // Two bytes a cell, character then attribute: column 10 of row 2 on an 80-column screen is (2 *
  // 80 + 10) * 2 = 340 past the page's start, its attribute at 341.
  const auto offset =
      static_cast<std::uint16_t>(page_offset_ + (row * columns_ + column) * 2);
  PokeByte(video_segment_, offset, static_cast<std::uint8_t>(c));
  PokeByte(video_segment_, static_cast<std::uint16_t>(offset + 1), attribute_);
}

void DosConsole::PlaceCursor() {
  Registers regs;
  regs.ax = 0x0200;
  regs.bx = static_cast<std::uint16_t>(page_ << 8);
  regs.dx = static_cast<std::uint16_t>((row_ << 8) | column_);
  (void)Video(regs);
}

// Down one row; at the window's bottom the window scrolls up by one.
void DosConsole::NewRow() {
  if (row_ < window_.bottom) {
    ++row_;
    return;
  }
  Registers regs;
  // Function 06h scrolls the window up by the count in AL and fills the freed row with the
  // attribute in BH. row_ stays at the bottom, and the column is left alone, so a line feed by
  // itself does not return to the left edge.
  regs.ax = 0x0601;
  regs.bx = static_cast<std::uint16_t>(attribute_ << 8);
  regs.cx = static_cast<std::uint16_t>((window_.top << 8) | window_.left);
  regs.dx = static_cast<std::uint16_t>((window_.bottom << 8) | window_.right);
  (void)Video(regs);
}

void DosConsole::PutCharacter(char c) {
  switch (c) {
    case '\a': {
      Registers regs;
      regs.ax = 0x0E07;
      regs.bx = static_cast<std::uint16_t>(page_ << 8);
      (void)Video(regs);
      return;
    }
    case '\b':
      // Moves back without erasing, and not past the left edge.
      if (column_ > window_.left) --column_;
      return;
    case '\r':
      column_ = window_.left;
      return;
    case '\n':
      NewRow();
      return;
    default:
      break;
  }
  StoreCell(column_, row_, c);
  // Wraps at once, not at the next character: filling the window's bottom right cell scrolls it.
  if (column_ < window_.right) {
    ++column_;
  } else {
    column_ = window_.left;
    NewRow();
  }
}

void DosConsole::Write(std::span<const char> text) {
  ActOnBreak(false);
  for (const char c : text) PutCharacter(c);
  PlaceCursor();
}

void DosConsole::WriteLine() { Write(std::span<const char>("\r\n", 2)); }

void DosConsole::SetForeground(std::uint8_t colour) {
  // Keeps the background in bits 4 to 6: attribute 1Fh with colour 12 becomes 1Ch.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
}

void DosConsole::ClearToLineEnd() {
  ActOnBreak(false);
  for (std::uint8_t column = column_;; ++column) {
    StoreCell(column, row_, ' ');
    if (column == window_.right) break;
  }
}

void DosConsole::MoveCursor(std::uint8_t column, std::uint8_t row) {
  // Callers count from 1 within the window, so (5, 3) is cell (4, 2) when it starts at the corner.
  // A position outside is ignored and the cursor stays.
  const int x = window_.left + column - 1;
  const int y = window_.top + row - 1;
  if (column == 0 || row == 0 || x > window_.right || y > window_.bottom) {
    return;
  }
  column_ = static_cast<std::uint8_t>(x);
  row_ = static_cast<std::uint8_t>(y);
  PlaceCursor();
}

bool DosConsole::KeyWaiting() {
  ActOnBreak(false);
  if (second_waiting_) return true;
  return (Keyboard(0x0100).flags & kZeroFlag) == 0;
}

// A key without a character takes two calls: F1 arrives as 3B00h, so the first call returns 0 and
// the next 3Bh, its scan code.
char DosConsole::WaitKey() {
  ActOnBreak(true);
  if (second_waiting_) {
    second_waiting_ = false;
    return pending_second_;
  }
  for (;;) {
    const Registers key = Keyboard(0x0000);
    // This key has already left the buffer, where ActOnBreak would look for it, so the flag is set
    // here. If the routine returns, the wait goes on.
    if (key.Al() == kControlC) {
      velk_break_pending = 1;
      ActOnBreak(true);
      continue;
    }
    if (key.ax == 0 && velk_break_pending != 0) {  // Ctrl-Break's own code
      ActOnBreak(true);
      continue;
    }
    if (key.Al() == 0 || key.Al() == 0xE0) {
      pending_second_ = static_cast<char>(key.ax >> 8);
      second_waiting_ = true;
      return 0;
    }
    return static_cast<char>(key.Al());
  }
}

void DosConsole::StartTone(std::uint16_t hertz) {
  if (hertz == 0) return;
  // For 440 Hz the divisor is 2711, or 0A97h. Command B6h makes channel 2 a square wave and
  // expects the low byte first, then the high one.
  const auto divisor = static_cast<std::uint16_t>(kTimerHertz / hertz);
  OutPort(kTimerCommand, 0xB6);
  OutPort(kTimerChannel2, static_cast<std::uint8_t>(divisor & 0xFF));
  OutPort(kTimerChannel2, static_cast<std::uint8_t>(divisor >> 8));
  // Bits 0 and 1 connect the timer to the speaker; the port's other bits are kept as read.
  OutPort(kSpeakerPort, static_cast<std::uint8_t>(InPort(kSpeakerPort) | 3));
}

void DosConsole::StopTone() {
  OutPort(kSpeakerPort, static_cast<std::uint8_t>(InPort(kSpeakerPort) & 0xFC));
}

// How many turns of the pause's loop one BIOS tick (about 54.9 ms) takes;
// measured once, over one tick, when the first pause asks.
std::uint32_t DosConsole::LoopsPerTick() {
  if (loops_per_tick_ != 0) return loops_per_tick_;
  // The tick advances by interrupt: with interrupts off the loops below would not end.
  EnableInterrupts();
  const std::uint16_t start = Ticks();
  // Waits for a tick to begin, so that a whole one is measured.
  while (Ticks() == start) {
  }
  const std::uint16_t begin = Ticks();
  std::uint32_t loops = 0;
  while (Ticks() == begin) {
    Spin(64);
    ++loops;
  }
  // The added 1 keeps the result from being 0, which stands for not yet measured.
  loops_per_tick_ = loops * 64 + 1;
  return loops_per_tick_;
}

// The first call also spends the time of the measurement. At 64,001 turns a tick, 100 ms comes to
// 116,523 turns; the product is formed in 64 bits because it outgrows 32.
void DosConsole::PauseFor(std::uint16_t milliseconds) {
  const std::uint32_t per_tick = LoopsPerTick();
  // 10,000 ticks last 549,254 ms.
  const std::uint64_t loops =
      static_cast<std::uint64_t>(per_tick) * milliseconds * 10000 / 549254;
  Spin(static_cast<std::uint32_t>(loops));
}

}  // namespace velk::dos
