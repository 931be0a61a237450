// Working out the repaired header, and refusing repairs that would leave
// a broken program.
#include "core/rules/repair_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/rules/entry_point.h"

namespace velk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The parameter is left generic so that the same reader serves the test's vectors and the header
// inside a plan.
std::uint16_t Word(const auto& b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
void PutWord(Bytes& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

Bytes Header(std::uint16_t paragraphs = 2) {
  // The filler is not zero, so that a field wrongly cleared by the plan differs from the original.
  Bytes h(30, 0x11);
  h[0] = 'M';
  h[1] = 'Z';
  PutWord(h, 8, paragraphs);
  return h;
}

// A body whose tail holds SS, SP, unused, IP, CS.
Bytes Body(std::size_t length, std::uint16_t ss, std::uint16_t sp,
           std::uint16_t ip, std::uint16_t cs) {
  // The offsets count back from the end, so the length must be at least 10 or the subtraction
  // would wrap.
  Bytes b(length, 0x00);
  PutWord(b, length - 10, ss);
  PutWord(b, length - 8, sp);
  // The tail has the same order as header bytes 14 to 23, and this word would land on 18. The
  // marker makes a plain copy of all ten bytes show up, since 18 and 19 must stay as they were.
  PutWord(b, length - 6, 0xBEEF);
  PutWord(b, length - 4, ip);
  PutWord(b, length - 2, cs);
  return b;
}

TEST(PlanRepair, RewritesTheSixFieldsAndKeepsTheRest) {
  const Bytes header = Header();
  const RepairPlan plan =
      PlanRepair(header, 2000, Body(438, 0x1234, 0x5678, 0x0010, 0x0003));
  ASSERT_EQ(plan.result, PlanResult::kOk);
  EXPECT_EQ(plan.new_size, 2000);
  // 2000 bytes are three full pages of 512 and 464 more, so the last page holds 464 and the count
  // is 4.
  EXPECT_EQ(Word(plan.header, 2), 2000 % 512);
  EXPECT_EQ(Word(plan.header, 4), 4);
  EXPECT_EQ(Word(plan.header, 14), 0x1234);
  EXPECT_EQ(Word(plan.header, 16), 0x5678);
  EXPECT_EQ(Word(plan.header, 20), 0x0010);
  EXPECT_EQ(Word(plan.header, 22), 0x0003);
  for (std::size_t off : {0u, 1u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 18u, 19u,
                          24u, 25u, 26u, 27u, 28u, 29u}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(plan.header[off], header[off]);
  }
  // The locator must find the restored entry in the new header: (3 + 2) * 16 + 10h = 96.
  EXPECT_EQ(FindEntryPoint(plan.header), (3 + 2) * 16 + 0x10);
}

TEST(PlanRepair, PageCounts) {
  struct Case {
    std::int32_t size;
    std::uint16_t last_page, pages;
  };
  // Pages are rounded up, and a size that fills its last page exactly is written as 0 bytes in it:
  // 1024 gives 0 and 2, while 1025 gives 1 and 3.
  for (const Case c : {Case{1024, 0, 2}, Case{1025, 1, 3}, Case{2000, 464, 4},
                       Case{512, 0, 1}, Case{513, 1, 2}}) {
    SCOPED_TRACE(c.size);
    // The body's entry offset becomes the new file size, so the size under test is passed in its
    // place.
    const RepairPlan plan = PlanRepair(Header(), c.size, Body(434, 0, 0, 0, 0));
    ASSERT_EQ(plan.result, PlanResult::kOk);
    EXPECT_EQ(Word(plan.header, 2), c.last_page);
    EXPECT_EQ(Word(plan.header, 4), c.pages);
  }
}

TEST(PlanRepair, Refusals) {
  struct Case {
    const char* name;
    Bytes header;
    std::int32_t entry;
    Bytes body;
    PlanResult result;
  };
  Bytes no_mark = Header();
  no_mark[0] = 0xE9;
  Bytes short_header = Header();
  short_header.resize(20);
  // The cut is checked against the header size the program declares: 20h paragraphs are 512 bytes,
  // more than the 300 that would remain. The entry must lie below the new size: with a header of
  // 32 bytes, IP 2000 - 32 leads to 2000, just outside, and IP 2000 - 33 to 1999, the last byte.
  const std::vector<Case> cases = {
      {"no MZ mark", no_mark, 2000, Body(438, 0, 0, 0, 0), PlanResult::kNotMz},
      {"header read short", short_header, 2000, Body(438, 0, 0, 0, 0),
       PlanResult::kShortHeader},
      {"body shorter than the tail", Header(), 2000, Bytes(9, 0),
       PlanResult::kShortBody},
      {"cut inside the formatted header", Header(0), 27, Body(438, 0, 0, 0, 0),
       PlanResult::kCutsIntoHeader},
      {"cut inside the declared header", Header(0x20), 300,
       Body(438, 0, 0, 0, 0), PlanResult::kCutsIntoHeader},
      {"restored entry at the new end", Header(2), 2000,
       Body(438, 0, 0, 2000 - 32, 0), PlanResult::kEntryOutside},
      {"restored entry past the new end", Header(2), 2000,
       Body(438, 0, 0, 0, 0x1000), PlanResult::kEntryOutside},
      {"restored entry on the last byte", Header(2), 2000,
       Body(438, 0, 0, 2000 - 33, 0), PlanResult::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanRepair(c.header, c.entry, c.body).result, c.result);
  }
}

TEST(RestoreStampYear, Years) {
  struct Case {
    std::uint16_t year, expected;
  };
  // A hundred years come off from 2080 on. 2079 stays, since 1979 is before the first year a DOS
  // time stamp can hold.
  for (const Case c :
       {Case{2095, 1995}, Case{2080, 1980}, Case{2107, 2007}, Case{2070, 2070},
        Case{2071, 2071}, Case{2079, 2079}, Case{1995, 1995}}) {
    SCOPED_TRACE(c.year);
    // DOS stamps count seconds in steps of two, so an even value is needed to come back unchanged
    // from packing.
    const DateTime in{c.year, 7, 31, 23, 59, 58};
    const DateTime out = UnpackTime(RestoreStampYear(PackTime(in)));
    EXPECT_EQ(out.year, c.expected);
    EXPECT_EQ(out.month, 7);
    EXPECT_EQ(out.day, 31);
    EXPECT_EQ(out.hour, 23);
    EXPECT_EQ(out.minute, 59);
    EXPECT_EQ(out.second, 58);
  }
}

}  // namespace
}  // namespace velk
