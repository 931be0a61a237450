// The coloured line writer, checked cell by cell on the fake screen and
// call by call on a recording console.
#include "core/console/coloured_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console/text_format.h"
#include "fake/fake_console.h"
#include "support/silent_console.h"

namespace velk {
namespace {

using fake::FakeConsole;

// The expected colour follows the code page 437 byte, not the Unicode value. The rows sit on the
// edges of the classes: Z (0x5A) is still 7 and the open bracket (0x5B) already 11, z (0x7A) is 7
// and the open brace (0x7B) 9.
TEST(WriteColouredLine, ColoursEveryClassByItsCodePage437Byte) {
  struct Case {
    const char* name;
    const char* utf8;
    std::uint8_t cp437;
    std::uint8_t colour;
  };
  const Case cases[] = {
      {"control character", "\x01", 0x01, 3},
      {"escape", "\x1B", 0x1B, 3},
      {"space", " ", 0x20, 3},
      {"double quote", "\"", 0x22, 3},
      {"slash", "/", 0x2F, 3},
      {"zero", "0", 0x30, 7},
      {"nine", "9", 0x39, 7},
      {"question mark", "?", 0x3F, 7},
      {"at sign", "@", 0x40, 7},
      {"Z", "Z", 0x5A, 7},
      {"open bracket", "[", 0x5B, 11},
      {"backslash", "\\", 0x5C, 11},
      {"grave accent", "`", 0x60, 11},
      {"a", "a", 0x61, 7},
      {"z", "z", 0x7A, 7},
      {"open brace", "{", 0x7B, 9},
      {"tilde", "~", 0x7E, 9},
      {"DEL", "\x7F", 0x7F, 9},
      {"a umlaut", "\u00E4", 0x84, 9},
      {"single frame", "\u2500", 0xC4, 9},
      {"double frame", "\u2550", 0xCD, 9},
      {"block", "\u25A0", 0xFE, 15},
      {"no-break space", "\u00A0", 0xFF, 9},
      {"not in code page 437", "\u20AC", 0xFF, 9},
      {"invalid byte", "\xC3", 0xFF, 9},
  };
  // All cases go out as one line of 25 characters, which fits one row, so the index of a case is
  // also its column. The lone lead byte 0xC3 comes last, where no later byte can complete it.
  std::string line;
  for (const Case& c : cases) line += c.utf8;
  FakeConsole console;
  WriteColouredLine(console, ShortText::FromBytes({line.data(), line.size()}));

  int column = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console.CellAt(column, 0).character, c.cp437);
    EXPECT_EQ(console.CellAt(column, 0).attribute, c.colour);
    ++column;
  }
  // A blank cell after the last case shows that none of them took two cells, though a umlaut is
  // two bytes long and a frame character three.
  EXPECT_EQ(console.CellAt(column, 0).character, ' ');
  EXPECT_EQ(console.CurrentAttribute(), 0x07);
  EXPECT_EQ(console.cursor_x, 0);
  EXPECT_EQ(console.cursor_y, 1);
  // The transcript keeps the text as it was given, the invalid byte included; the code page 437
  // bytes appear only in the cells.
  EXPECT_EQ(console.transcript, line + "\r\n");
}

TEST(WriteColouredLine, TitleBarShowsItsFrameInLightBlue) {
  FakeConsole console;
  WriteColouredLine(console, TitleBar("C: (EXE, COM, OV?)", console));
  // ──-─═[ C: (EXE, COM, OV?) ]═-─ and 48 more ─.
  const std::uint8_t expected[] = {9, 9,  3, 9, 9, 11, 3,  // ──-─═[_
                                   7, 7,  3,               // C:_
                                   3, 7,  7, 7, 3, 3,      // (EXE,_
                                   7, 7,  7, 3, 3,         // COM,_
                                   7, 7,  7, 3,            // OV?)
                                   3, 11, 9, 3, 9};        // _]═-─
  // Covers the first 30 columns: 7 of the opening frame, 18 of the text and 5 of the closing
  // frame. The colon counts with the digits and letters (7), the comma and the brackets around the
  // list with the punctuation (3).
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(console.CellAt(static_cast<int>(i), 0).attribute, expected[i]);
  }
  // Columns 30 to 77 are the 48 padding characters. Column 78 must stay untouched, since the bar
  // is two columns narrower than the 80 of the screen.
  for (int x = static_cast<int>(std::size(expected)); x < 78; ++x) {
    EXPECT_EQ(console.CellAt(x, 0), (fake::Cell{0xC4, 9})) << x;
  }
  EXPECT_EQ(console.CellAt(78, 0), fake::Cell{});
  EXPECT_EQ(console.cursor_y, 1);
}

TEST(WriteColouredLine, EmptyTextEndsTheLineInLightGrey) {
  FakeConsole console;
  // Text and a yellow foreground are set beforehand, so the test can tell that an empty line keeps
  // what is already in the row, still moves the cursor on and still resets the colour.
  console.Write("ab");
  console.SetForeground(14);
  WriteColouredLine(console, "");
  EXPECT_EQ(console.CurrentAttribute(), 0x07);
  EXPECT_EQ(console.RowText(0), "ab");
  EXPECT_EQ(console.cursor_x, 0);
  EXPECT_EQ(console.cursor_y, 1);
}

TEST(WriteColouredLine, KeepsTheBackground) {
  FakeConsole console;
  // In 0x9E the top bit is the blinking, 1 the background and 14 the foreground. The console has
  // to take it over from the cell under the cursor before the write, or it would go on with its
  // own attribute.
  console.CellRef(0, 0).attribute = 0x9E;  // blinking yellow on blue
  console.TakeAttributeFromCursorCell();
  WriteColouredLine(console, "a[");
  // Background 1 stays under both colours: 0x17 is 1 with 7 for the letter, 0x1B is 1 with 11 for
  // the bracket. The blinking bit is gone after the first colour change.
  EXPECT_EQ(console.CellAt(0, 0).attribute, 0x17);
  EXPECT_EQ(console.CellAt(1, 0).attribute, 0x1B);
  EXPECT_EQ(console.CurrentAttribute(), 0x17);
}

// Records the calls, so the number of writes and colour changes shows.
class RecordingConsole final : public testing::SilentConsole {
 public:
  // The span has no terminating zero, so the string is built from pointer and length.
  void Write(std::span<const char> text) override {
    calls.push_back("write " + std::string(text.data(), text.size()));
  }
  void WriteLine() override { calls.push_back("line"); }
  void SetForeground(std::uint8_t colour) override {
    calls.push_back("colour " + std::to_string(colour));
  }

  std::vector<std::string> calls;
};

TEST(WriteColouredLine, WritesEachRunOfOneColourAtOnce) {
  RecordingConsole console;
  WriteColouredLine(console, "\u25A0 Memory check passed!");
  // Eight runs give eight pairs of colour and write, then the closing colour 7 and the line end,
  // 18 calls in all. A space is a run of its own because its colour 3 differs from that of the
  // words around it.
  const std::vector<std::string> expected = {
      "colour 15",    "write \u25A0", "colour 3", "write  ",      "colour 7",
      "write Memory", "colour 3",     "write  ",  "colour 7",     "write check",
      "colour 3",     "write  ",      "colour 7", "write passed", "colour 3",
      "write !",      "colour 7",     "line"};
  EXPECT_EQ(console.calls, expected);
}

TEST(WriteColouredLine, MultiByteCharactersStayWhole) {
  RecordingConsole console;
  WriteColouredLine(console, "\u2500\u2550x");
  // Both frame characters have colour 9, so their six bytes go out in one write. The closing
  // colour 7 is set even though the x before it already left the console at 7.
  const std::vector<std::string> expected = {"colour 9", "write \u2500\u2550",
                                             "colour 7", "write x",
                                             "colour 7", "line"};
  EXPECT_EQ(console.calls, expected);
}

}  // namespace
}  // namespace velk
