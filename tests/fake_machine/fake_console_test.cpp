// The fake screen: teletype control characters, wrapping, scrolling,
// cursor, keys, speaker log and Ctrl-Break.
#include "fake/fake_console.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "core/guards/startup.h"
#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

TEST(FakeConsole, ControlCharactersActLikeTheBiosTeletype) {
  struct Case {
    const char* name;
    std::string text;
    std::string row0, row1;
    int x, y;
    int bells;
  };
  // Each row gives the text, the two top rows read back, the final cursor (zero-based) and the
  // number of bells. In "abc\rX" the return puts the cursor at column 0, X overwrites the a, and
  // the cursor ends at 1. Only the bell, backspace, line feed and carriage return are expected to
  // act; ESC and tab take a cell like letters. A character without a code page 437 form still uses
  // one cell, which reads back as U+00A0.
  const Case cases[] = {
      {"plain", "abc", "abc", "", 3, 0, 0},
      {"carriage return", "abc\rX", "Xbc", "", 1, 0, 0},
      {"line feed keeps the column", "ab\ncd", "ab", "  cd", 4, 1, 0},
      {"CR LF", "ab\r\ncd", "ab", "cd", 2, 1, 0},
      {"backspace moves without erasing", "abc\b\bX", "aXc", "", 2, 0, 0},
      {"backspace stops at the left edge", "\b\bX", "X", "", 1, 0, 0},
      {"backspace does not leave the row", "a\r\nb\b\b", "a", "b", 0, 1, 0},
      {"bell beeps and leaves no cell", "a\ab", "ab", "", 2, 0, 1},
      {"other controls take a cell", "\x1B\t", "\x1B\t", "", 2, 0, 0},
      {"UTF-8 becomes code page 437", "\u25A0\u2500\u00E4",
       "\u25A0\u2500\u00E4", "", 3, 0, 0},
      {"unmapped character", "\u20AC", "\u00A0", "", 1, 0, 0},
  };
  // A fresh console for each case starts the cursor, bell count and transcript from nothing. The
  // transcript must equal the whole input, controls included, even where the screen shows less.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.Write(ShortText::FromBytes({c.text.data(), c.text.size()}));
    EXPECT_EQ(console.RowText(0), c.row0);
    EXPECT_EQ(console.RowText(1), c.row1);
    EXPECT_EQ(console.cursor_x, c.x);
    EXPECT_EQ(console.cursor_y, c.y);
    EXPECT_EQ(console.bell_count, c.bells);
    EXPECT_EQ(console.transcript, c.text);
  }
}

// RowText gives UTF-8 back, so it cannot show which byte a cell holds. This looks at the cells
// themselves: U+25A0 is stored as FEh and U+2550 as CDh, both in the starting attribute 07h.
TEST(FakeConsole, StoresCodePage437Bytes) {
  FakeConsole console;
  console.Write("\u25A0\u2550");
  EXPECT_EQ(console.CellAt(0, 0), (Cell{0xFE, 0x07}));
  EXPECT_EQ(console.CellAt(1, 0), (Cell{0xCD, 0x07}));
}

// The wrap happens when column 79 is filled, not when the next character arrives. A line end
// written after exactly 80 characters would therefore leave an empty row.
TEST(FakeConsole, WrapsAtTheRightEdge) {
  FakeConsole console;
  console.Write(std::string(80, 'a').c_str());
  EXPECT_EQ(console.cursor_x, 0);  // the 80th character moved on at once
  EXPECT_EQ(console.cursor_y, 1);
  console.Write("bcdef");
  EXPECT_EQ(console.RowText(0), std::string(80, 'a'));
  EXPECT_EQ(console.RowText(1), "bcdef");
  EXPECT_EQ(console.cursor_x, 5);
}

TEST(FakeConsole, ScrollsAtTheBottomWithABlankRowInTheCurrentColour) {
  FakeConsole console;
  for (int i = 1; i <= 25; ++i) {
    console.Write(ShortText("line ").Append(std::to_string(i).c_str()));
    // The colour changes after the text of the last line but before its line end. The row scrolled
    // in must take the new colour 0Eh, while the row already written keeps 07h.
    if (i == 25) console.SetForeground(14);
    console.WriteLine();
  }
  EXPECT_EQ(console.RowText(0), "line 2");
  EXPECT_EQ(console.RowText(23), "line 25");
  EXPECT_EQ(console.RowText(24), "");
  EXPECT_EQ(console.CellAt(0, 24), (Cell{' ', 0x0E}));
  EXPECT_EQ(console.CellAt(0, 23).attribute, 0x07);
  EXPECT_EQ(console.cursor_y, 24);
  // Wrapping on the bottom row scrolls too.
  console.Write(std::string(81, 'w').c_str());
  // The cursor stood at column 0 of row 24: 80 characters fill that row, the wrap scrolls it up to
  // row 23, and the 81st lands on the new bottom row.
  EXPECT_EQ(console.RowText(23), std::string(80, 'w'));
  EXPECT_EQ(console.RowText(24), "w");
}

TEST(FakeConsole, SetForegroundKeepsTheBackgroundAndClearsBlink) {
  FakeConsole console;
  // F4h is the blink bit (80h), background 7 and foreground 4. Taking it from the cell under the
  // cursor drops the blink bit and gives 74h; each SetForeground then replaces only the low four
  // bits, so 8Bh gives 7Bh and does not bring blink back.
  console.CellRef(0, 0).attribute = 0xF4;
  console.TakeAttributeFromCursorCell();
  EXPECT_EQ(console.CurrentAttribute(), 0x74);
  console.SetForeground(9);
  EXPECT_EQ(console.CurrentAttribute(), 0x79);
  console.SetForeground(0x8B);  // only the low four bits count
  EXPECT_EQ(console.CurrentAttribute(), 0x7B);
}

TEST(FakeConsole, ClearToLineEndBlanksInTheCurrentAttribute) {
  FakeConsole console;
  // One character short of the width, so that no wrap happens and the CR LF leads to row 1. With
  // 80 characters the second text would land on row 2.
  console.Write(std::string(79, 'x').c_str());
  console.Write("\r\n");
  console.Write(std::string(79, 'y').c_str());
  // MoveCursor counts from 1, so this is cell (4, 0). The clear must blank columns 4 to 79 of that
  // row, including the last column, which was never written, and leave both the cursor and the row
  // below alone.
  console.MoveCursor(5, 1);
  console.SetForeground(3);
  console.ClearToLineEnd();
  EXPECT_EQ(console.RowText(0), "xxxx");
  EXPECT_EQ(console.CellAt(79, 0), (Cell{' ', 0x03}));
  EXPECT_EQ(console.RowText(1), std::string(79, 'y'));
  EXPECT_EQ(console.cursor_x, 4);
  EXPECT_EQ(console.cursor_y, 0);
}

TEST(FakeConsole, MoveCursorIsWindowRelativeAndIgnoresOutsidePositions) {
  struct Case {
    std::uint8_t column, row;
    int x, y;
  };
  // Columns 1 to 80 and rows 1 to 25 are accepted, and the expected cursor is one less in each
  // direction. Zero or anything past the edge leaves the cursor at (9, 9), where the loop puts it
  // first; nothing is clamped to the edge.
  const Case cases[] = {
      {1, 1, 0, 0}, {80, 25, 79, 24}, {0, 5, 9, 9},     {81, 5, 9, 9},
      {5, 0, 9, 9}, {5, 26, 9, 9},    {255, 255, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
    FakeConsole console;
    console.MoveCursor(10, 10);
    console.MoveCursor(c.column, c.row);
    EXPECT_EQ(console.cursor_x, c.x);
    EXPECT_EQ(console.cursor_y, c.y);
    EXPECT_EQ(console.CursorColumn(), c.x + 1);
    EXPECT_EQ(console.CursorRow(), c.y + 1);
  }
}

TEST(FakeConsole, WholeScreenWindow) {
  FakeConsole console;
  // The window's edges are zero-based and inclusive, unlike the positions that MoveCursor takes.
  const ConsoleWindowRect w = console.ConsoleWindow();
  EXPECT_EQ(w.left, 0);
  EXPECT_EQ(w.top, 0);
  EXPECT_EQ(w.right, 79);
  EXPECT_EQ(w.bottom, 24);
  EXPECT_TRUE(console.ProgressWanted());
}

TEST(FakeConsole, KeysWaitUntilTakenAndExtendedKeysGiveTwoCodes) {
  FakeConsole console;
  EXPECT_FALSE(console.KeyWaiting());
  // An extended key is queued as two codes, a zero and then its scan code, so the two key presses
  // here take three WaitKey calls to drain.
  console.PressExtendedKey(0x3B);  // F1
  console.PressKey('y');
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_TRUE(console.KeyWaiting());  // looking takes nothing
  EXPECT_EQ(console.WaitKey(), '\0');
  EXPECT_TRUE(console.KeyWaiting());  // the second code waits
  EXPECT_EQ(console.WaitKey(), '\x3B');
  EXPECT_EQ(console.WaitKey(), 'y');
  EXPECT_FALSE(console.KeyWaiting());
}

TEST(FakeConsole, WaitKeyWithoutAKeyFailsTheTestInsteadOfHanging) {
  FakeConsole console;
  char key = 0;
  // The macro catches the failure that WaitKey reports and demands that its text contain "no key
  // queued", so this test itself passes. WaitKey still returns, with ESC as a stand-by key, and
  // counts the empty wait.
  EXPECT_NONFATAL_FAILURE(key = console.WaitKey(), "no key queued");
  EXPECT_EQ(key, '\x1B');
  EXPECT_EQ(console.empty_waits, 1);
}

TEST(FakeConsole, SpeakerCallsAreLogged) {
  FakeConsole console;
  console.StartTone(470);
  console.PauseFor(500);
  console.StartTone(940);
  console.PauseFor(750);
  console.StopTone();
  // Starts and pauses carry their argument and the stop carries 0. The order matters as much as
  // the values, since the two tones differ only by which pause follows them.
  const std::vector<ToneEvent> expected = {{ToneEvent::Kind::kStart, 470},
                                           {ToneEvent::Kind::kPause, 500},
                                           {ToneEvent::Kind::kStart, 940},
                                           {ToneEvent::Kind::kPause, 750},
                                           {ToneEvent::Kind::kStop, 0}};
  EXPECT_EQ(console.tone_log, expected);
  EXPECT_EQ(console.transcript, "");
}

// Ctrl-Break on the fake machine with the program's break report: "^C", a
// line end, exit code 255, exit procedures run, keys dropped (the end in
// silence without a routine is in the contract).
class FakeBreak : public ::testing::Test {
 protected:
  static void Note(void* context) { *static_cast<bool*>(context) = true; }

  // These members belong to the fixture and not to the program's body, because a break abandons
  // the body's frames. What the break report and the exit procedure use, and what the test checks
  // afterwards, must outlive them.
  FakeMachine machine_;
  BreakReport report_;
  bool exit_proc_ran_ = false;
};

TEST_F(FakeBreak, EndsTheProgramAtTheNextOutput) {
  const int code = machine_.Run([&](Platform& p) {
    InstallBreakReport(p.system, p.console, machine_.reporter, report_);
    p.system.RegisterExitProc(Note, &exit_proc_ran_);
    p.console.Write("scanning");
    machine_.console.PressKey('x');
    // Setting the flag ends nothing by itself; the next Write notices it before showing its text.
    // The queued x is there to prove that waiting keys are dropped.
    machine_.console.break_pending = true;
    p.console.Write("never shown");
  });
  EXPECT_EQ(code, 255);
  EXPECT_TRUE(exit_proc_ran_);
  EXPECT_EQ(machine_.console.transcript, "scanning^C\r\n");
  EXPECT_EQ(machine_.console.RowText(0), "scanning^C");
  EXPECT_TRUE(machine_.console.keys.empty());
  EXPECT_FALSE(machine_.console.break_pending);
}

TEST_F(FakeBreak, EndsTheProgramInWaitKey) {
  const int code = machine_.Run([&](Platform& p) {
    InstallBreakReport(p.system, p.console, machine_.reporter, report_);
    machine_.console.PressKey('y');
    // A key is already waiting, so WaitKey could return at once. The pending break must win over
    // it.
    machine_.console.break_pending = true;
    (void)p.console.WaitKey();
    // Reached only if the break failed to end the program.
    ADD_FAILURE() << "WaitKey returned";
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(machine_.console.transcript, "^C\r\n");
  EXPECT_TRUE(machine_.console.keys.empty());
}

TEST_F(FakeBreak, KeyWaitingAndColoursDoNotEndIt) {
  const int code = machine_.Run([&](Platform& p) {
    machine_.console.break_pending = true;
    (void)p.console.KeyWaiting();
    p.console.SetForeground(3);
  });
  // The body ran to its end, hence -1 and not an exit code. The break is not used up by these
  // calls and stays pending for a later one that does check it.
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(machine_.console.break_pending);
}

}  // namespace
}  // namespace velk::fake
