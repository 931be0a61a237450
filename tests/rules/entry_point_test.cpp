// The entry-point locator over MZ headers and near-jump starts.
#include "core/rules/entry_point.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 30-byte header with the mark, header paragraphs, IP and CS.
Bytes Mz(std::uint8_t m0, std::uint8_t m1, std::uint16_t paragraphs,
         std::uint16_t cs, std::uint16_t ip) {
  Bytes h(30, 0);
  h[0] = m0;
  h[1] = m1;
  // Words are stored low byte first, as in the file: 0100h becomes 00h, 01h.
  auto put = [&](std::size_t off, std::uint16_t v) {
    h[off] = static_cast<std::uint8_t>(v);
    h[off + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put(8, paragraphs);
  put(20, ip);
  put(22, cs);
  return h;
}

Bytes Padded(Bytes start) {
  start.resize(30, 0x00);
  return start;
}

struct Case {
  const char* name;
  Bytes header;
  // Offset of the entry point in the file; 0 means that none was found.
  std::int32_t entry;
};

TEST(FindEntryPoint, WorkedExamples) {
  // An MZ entry is (paragraphs + CS) * 16 + IP: (20h + 0) * 16 + 100h = 768. The sum in brackets
  // is kept to 16 bits, so 10h + FFF8h gives 8 and the entry 8 * 16 + 10h = 144. The total is kept
  // to 20 bits: F0200h + FFFFh = 1001FFh becomes 1FFh = 511. A jump gives its position + 3 +
  // displacement in 16 bits, so FFFFh at the start leads to 10002h, cut to 2.
  const std::vector<Case> cases = {
      {"mz 20h paragraphs, CS 0, IP 100h", Mz('M', 'Z', 0x20, 0, 0x100), 768},
      {"16-bit CS sum wraps", Mz('M', 'Z', 0x10, 0xFFF8, 0x10), 144},
      {"total cut to 20 bits", Mz('M', 'Z', 0x20, 0xF000, 0xFFFF), 511},
      {"mark MZ", Mz('M', 'Z', 1, 0, 0x10), 32},
      {"mark ZM", Mz('Z', 'M', 1, 0, 0x10), 32},
      {"mark MM", Mz('M', 'M', 1, 0, 0x10), 32},
      {"mark ZZ", Mz('Z', 'Z', 1, 0, 0x10), 32},
      {"mark Mz is no mark", Mz('M', 'z', 1, 0, 0x10), 0},
      {"near jump", Padded({0xE9, 0xFD, 0x00}), 256},
      {"jump after two NOPs", Padded({0x90, 0x90, 0xE9, 0x10, 0x00}), 21},
      {"backward jump wraps to 2", Padded({0xE9, 0xFF, 0xFF}), 2},
      {"backward jump wraps high", Padded({0xE9, 0xF0, 0xFF}), 65523},
      {"text file HELLO,", Padded({'H', 'E', 'L', 'L', 'O', ','}), 0},
      {"near call is no entry", Padded({0xE8, 0x10, 0x00}), 0},
      {"short jump is no entry", Padded({0xEB, 0x10, 0x00}), 0},
      {"every prefix class skipped",
       Padded({0x26, 0x2E, 0x36, 0x3E, 0x40, 0x4F, 0x97, 0x9E, 0xF5, 0xF8, 0xF9,
               0xFB, 0xFC, 0xE9, 0x00, 0x01}),
       13 + 3 + 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindEntryPoint(c.header), c.entry);
  }
}

// Only the 30 header bytes, and only those read, are file bytes: a jump or
// header field past them must not be used.
TEST(FindEntryPoint, NeverLooksPastTheBytesRead) {
  Bytes skips(30, 0x90);
  EXPECT_EQ(FindEntryPoint(skips), 0) << "prefix run to the end";

  // The operand of a jump at 28 would take bytes 29 and 30, and 30 is outside the header even when
  // the caller hands it over. At 27 the jump ends on byte 29, the last one allowed.
  Bytes late(30, 0x90);
  late[28] = 0xE9;
  late[29] = 0x10;
  Bytes longer = late;
  longer.push_back(0x00);  // a 31st byte that must not be read
  EXPECT_EQ(FindEntryPoint(longer), 0) << "E9h at 28, operand past 29";
  late[27] = 0xE9;
  late[28] = 0x10;
  late[29] = 0x00;
  EXPECT_EQ(FindEntryPoint(late), 27 + 3 + 0x10) << "E9h at 27 fits";

  const Bytes full = Mz('M', 'Z', 0x20, 0, 0x100);
  // CS occupies bytes 22 and 23, so 24 bytes are the least from which an MZ entry can be worked
  // out. Shorter reads give 0, not an entry made from half the fields.
  for (std::size_t n = 0; n < 24; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(FindEntryPoint(std::span(full).first(n)), 0);
  }
  EXPECT_EQ(FindEntryPoint(std::span(full).first(24)), 768);
  EXPECT_EQ(FindEntryPoint({}), 0);
  const Bytes jump = {0xE9, 0xFD};
  EXPECT_EQ(FindEntryPoint(jump), 0) << "displacement half read";
}

TEST(HasMzMark, NeedsBothBytes) {
  // The reversed order counts as a mark too; a lone first letter does not.
  EXPECT_TRUE(HasMzMark(Bytes{'Z', 'M'}));
  EXPECT_FALSE(HasMzMark(Bytes{'M'}));
  EXPECT_FALSE(HasMzMark(Bytes{'M', 'X'}));
  EXPECT_FALSE(HasMzMark(Bytes{}));
}

}  // namespace
}  // namespace velk
