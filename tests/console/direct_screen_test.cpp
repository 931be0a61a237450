// The direct screen writer and video detection on the fake machine.
#include "core/console/direct_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

// The two references point into machine_, which has to be declared before them because members are
// initialised in the order of their declaration. Each test gets its own fixture and so starts with
// empty logs.
class DirectScreenTest : public ::testing::Test {
 protected:
  FakeMachine machine_;
  FakeHardware& hardware_ = machine_.hardware;
  FakeConsole& console_ = machine_.console;
};

// With no cell to store there must be no wait for a retrace either, hence the check of the port
// reads and the interrupt count.
TEST_F(DirectScreenTest, EmptyTextTouchesNothing) {
  WriteDirect(hardware_, 3, 4, 0x1F, ShortText());
  EXPECT_TRUE(hardware_.memory_writes.empty());
  EXPECT_TRUE(hardware_.port_reads.empty());
  EXPECT_EQ(hardware_.interrupts_disabled, 0);
}

TEST_F(DirectScreenTest, ColourModeWaitsForARetracePerCellWithInterruptsOff) {
  WriteDirect(hardware_, 2, 1, 0x4E, "Hi!");
  EXPECT_EQ(console_.RowText(1), "  Hi!");
  EXPECT_EQ(console_.CellAt(2, 1), (Cell{'H', 0x4E}));
  EXPECT_EQ(console_.CellAt(4, 1), (Cell{'!', 0x4E}));
  EXPECT_EQ(console_.CellAt(5, 1), Cell{});
  // Each cell: the end of a retrace (interrupts on), then its start and the
  // store inside it (interrupts off); one read per wait on the fake.
  EXPECT_EQ(hardware_.port_reads, std::vector<std::uint16_t>(6, 0x3DA));
  // Two reads a cell, in pairs: the first with interrupts on, the second with them off. Three
  // characters give three such pairs and three spells with interrupts disabled.
  EXPECT_EQ(hardware_.port_reads_interrupts_off,
            (std::vector<bool>{false, true, false, true, false, true}));
  EXPECT_EQ(hardware_.interrupts_disabled, 3);
  EXPECT_FALSE(hardware_.interrupts_off);
  // Three cells take six writes, two for each cell. The first goes to row 1, column 2, at offset
  // (1 * 80 + 2) * 2 = 164.
  ASSERT_EQ(hardware_.memory_writes.size(), 6u);
  for (const MemoryWrite& w : hardware_.memory_writes) {
    EXPECT_EQ(w.address.segment, 0xB800);
    EXPECT_TRUE(w.interrupts_off);
  }
  EXPECT_EQ(hardware_.memory_writes[0].address.offset, (1 * 80 + 2) * 2);
}

// In this mode the cells go to segment 0xB000 with no wait for a retrace, so there is no reason to
// turn the interrupts off.
TEST_F(DirectScreenTest, ModeSevenNeverReadsThePort) {
  hardware_.video_mode = 7;
  WriteDirect(hardware_, 0, 0, 0x70, "mono");
  EXPECT_EQ(console_.RowText(0), "mono");
  EXPECT_TRUE(hardware_.port_reads.empty());
  EXPECT_EQ(hardware_.interrupts_disabled, 0);
  for (const MemoryWrite& w : hardware_.memory_writes) {
    EXPECT_EQ(w.address.segment, 0xB000);
    EXPECT_FALSE(w.interrupts_off);
  }
}

// Cells are stored one after another in memory, so the text runs on past column 79: 80 characters
// fill row 5 and the last 10 start row 6.
TEST_F(DirectScreenTest, NinetyCharactersWrapIntoTheNextRow) {
  std::string text;
  for (int i = 0; i < 90; ++i) text += static_cast<char>('A' + i % 26);
  WriteDirect(hardware_, 0, 5, 0x07, ShortText(text.c_str()));
  EXPECT_EQ(console_.RowText(5), text.substr(0, 80));
  EXPECT_EQ(console_.RowText(6), text.substr(80));
  EXPECT_EQ(console_.RowText(7), "");
}

// The writer goes to video memory and not through the console, so neither the cursor nor the
// transcript may change. The row used is the last of the 25.
TEST_F(DirectScreenTest, CursorStaysWhereItWas) {
  console_.cursor_x = 12;
  console_.cursor_y = 7;
  WriteDirect(hardware_, 0, 24, 0x70, "bottom line");
  EXPECT_EQ(console_.cursor_x, 12);
  EXPECT_EQ(console_.cursor_y, 7);
  EXPECT_EQ(console_.transcript, "");
}

TEST_F(DirectScreenTest, EightyCellsPerRowInEveryMode) {
  for (const int columns : {40, 80, 132}) {
    SCOPED_TRACE(columns);
    // The log is emptied on each pass because the check looks at its first entry. The offset is (3
    // * 80 + 10) * 2 = 500 whatever the column count says.
    hardware_.memory_writes.clear();
    hardware_.screen_columns = static_cast<std::uint16_t>(columns);
    WriteDirect(hardware_, 10, 3, 0x07, "x");
    ASSERT_FALSE(hardware_.memory_writes.empty());
    EXPECT_EQ(hardware_.memory_writes[0].address.offset, (3 * 80 + 10) * 2);
  }
}

TEST_F(DirectScreenTest, TakesTheSegmentFromTheModeByteAtEachCall) {
  VideoState video;  // detected as colour, then the mode changes
  DetectVideo(machine_.system, hardware_, video);
  EXPECT_EQ(video.VideoSegment, 0xB800);
  // WriteDirect is not given the VideoState, so the mode change shows at once in its segment while
  // `video` still holds 0xB800.
  hardware_.video_mode = 7;
  WriteDirect(hardware_, 0, 0, 0x07, "m");
  EXPECT_EQ(hardware_.memory_writes.at(0).address.segment, 0xB000);
}

// The constants are UTF-8 text, yet each must end up as one byte in one cell.
TEST_F(DirectScreenTest, BlockAndFrameCharactersAreStoredAsCodePage437) {
  ShortText text(kBlockMark);
  text.Append(kFrameDouble);
  WriteDirect(hardware_, 0, 0, 0x0F, text);
  EXPECT_EQ(console_.CellAt(0, 0).character, 0xFE);
  EXPECT_EQ(console_.CellAt(1, 0).character, 0xCD);
}

TEST(DetectVideo, SegmentFollowsTheBiosMode) {
  const struct {
    std::uint8_t mode;
    std::uint16_t segment;
  } cases[] = {
      {7, 0xB000}, {3, 0xB800}, {2, 0xB800}, {0, 0xB800}, {0x13, 0xB800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    FakeMachine machine;
    machine.hardware.video_mode = c.mode;
    VideoState video;
    // Cleared first, so the segment checked below must come from DetectVideo and not from a
    // default value.
    video.VideoSegment = 0;
    DetectVideo(machine.system, machine.hardware, video);
    EXPECT_EQ(video.VideoSegment, c.segment);
    // One call of interrupt 0x10 with 0x0F in AH, the BIOS request for the current video mode. The
    // interrupts are disabled once in the whole detection and are on again at its end.
    ASSERT_EQ(machine.system.interrupt_log.size(), 1u);
    EXPECT_EQ(machine.system.interrupt_log[0].number, 0x10);
    EXPECT_EQ(machine.system.interrupt_log[0].before.Ah(), 0x0F);
    EXPECT_EQ(machine.hardware.interrupts_disabled, 1);
    EXPECT_FALSE(machine.hardware.interrupts_off);
  }
}

}  // namespace
}  // namespace velk::fake
