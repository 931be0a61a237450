// The signature matcher and the detection rule that combines the three
// family signatures.
#include "core/rules/signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The tests write these raw bytes into blocks, while the MatchSignature cases spell kAlloc and
// kMcb a second time as hex text; a change here must be repeated in those strings.
const Bytes kAlloc = {0xB4, 0x48, 0xBB, 0x1F, 0x00, 0xCD, 0x21};
const Bytes kDelta = {0x5E, 0x83, 0xEE, 0x03, 0xB8};
const Bytes kMcb = {0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x01,
                    0x00, 0x08, 0x00, 0x40, 0x8E, 0xC0};

// The zero filler equals no pattern's first byte, so a candidate exists only where a test writes
// one.
Bytes Block(std::size_t size = 200) { return Bytes(size, 0x00); }

// Makes no bounds check: at plus the pattern's length must not exceed the block's size.
void Put(Bytes& block, std::size_t at, const Bytes& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) block[at + i] = pattern[i];
}

Bytes With(std::size_t at, const Bytes& pattern, std::size_t size = 200) {
  Bytes b = Block(size);
  Put(b, at, pattern);
  return b;
}

// A match may start at offsets 0 to window - 2: window 48 reaches offset 46, window 2 only offset
// 0, window 1 nothing. The expected end is the match offset plus the pattern's byte count plus 1,
// so the 7-byte kAlloc at 5 gives 5 + 7 + 1 = 13; a miss gives 0.
struct MatchCase {
  const char* name;
  Bytes block;
  const char* pattern;
  std::uint8_t first;
  std::uint16_t window;
  bool found;
  std::uint16_t end;
};

TEST(MatchSignature, Cases) {
  Bytes restart = With(5, kAlloc);
  restart[2] = 0xB4;  // a candidate at 2 that fails
  restart[3] = 0x48;
  // The lone 8Eh at 0 is followed by a zero, so that attempt fails on its second byte and the
  // search has to go on to the real pattern at 2.
  Bytes mcb_retry = With(2, kMcb);
  mcb_retry[0] = 0x8E;
  Bytes inside = Block();
  // The second candidate starts inside the failed first attempt.
  Put(inside, 0, {0xB4, 0x48, 0xB4, 0x48, 0xBB, 0x1F, 0x00, 0xCD, 0x21});
  // With no pattern bytes to compare, the first byte alone decides: 77h at 10 gives an end of 10 +
  // 0 + 1 = 11.
  Bytes empty_pattern = Block();
  empty_pattern[10] = 0x77;

  const std::vector<MatchCase> cases = {
      {"at 0", With(0, kAlloc), "b448bb1f00cd21", 0xB4, 48, true, 8},
      {"at 46, the last window slot", With(46, kAlloc), "b448bb1f00cd21", 0xB4,
       48, true, 54},
      {"at 47, outside the window", With(47, kAlloc), "b448bb1f00cd21", 0xB4,
       48, false, 0},
      {"restart after a failed candidate", restart, "b448bb1f00cd21", 0xB4, 48,
       true, 13},
      {"restart inside the failed attempt", inside, "b448bb1f00cd21", 0xB4, 48,
       true, 10},
      {"mcb candidate at 0 fails, match at 2", mcb_retry,
       "8ec026c70601000800408ec0", 0x8E, 86, true, 15},
      {"upper-case digits", With(0, kAlloc), "B448BB1F00CD21", 0xB4, 48, true,
       8},
      {"mixed-case digits", With(0, kAlloc), "b448Bb1F00cD21", 0xB4, 48, true,
       8},
      {"empty pattern", empty_pattern, "", 0x77, 48, true, 11},
      {"window 0", With(0, kAlloc), "b448bb1f00cd21", 0xB4, 0, false, 0},
      {"window 1", With(0, kAlloc), "b448bb1f00cd21", 0xB4, 1, false, 0},
      {"window 2 holds offset 0", With(0, kAlloc), "b448bb1f00cd21", 0xB4, 2,
       true, 8},
      {"first byte differing from the pattern", With(0, kAlloc),
       "b448bb1f00cd21", 0x48, 48, false, 0},
      {"odd final digit ignored", With(0, kAlloc), "b448bb1f00cd21f", 0xB4, 48,
       true, 8},
      {"malformed pair converts to 00h", With(0, {0xB4, 0x00, 0xBB}), "b4zzbb",
       0xB4, 48, true, 4},
      {"pattern running past the block", With(0, {0xB4, 0x48}, 2), "b448bb",
       0xB4, 48, false, 0},
      {"empty block", Bytes{}, "b4", 0xB4, 48, false, 0},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects 999, so a miss that left end unwritten would fail against the expected 0.
    std::uint16_t end = 999;
    EXPECT_EQ(
        MatchSignature(c.block, ShortText(c.pattern), c.first, c.window, end),
        c.found);
    EXPECT_EQ(end, c.end);
  }
}

// The limit is 32 pattern bytes. Every block byte is ABh, so content cannot cause the second
// result: 32 pairs match at 0 with end 0 + 32 + 1 = 33, and one more pair is refused on length
// alone.
TEST(MatchSignature, PatternLongerThanTheWorkArrayIsNeverFound) {
  const Bytes block(100, 0xAB);
  std::string text;
  for (int i = 0; i < 32; ++i) text += "ab";
  std::uint16_t end = 0;
  EXPECT_TRUE(MatchSignature(block, ShortText(text.c_str()), 0xAB, 48, end));
  EXPECT_EQ(end, 33);
  text += "ab";
  EXPECT_FALSE(MatchSignature(block, ShortText(text.c_str()), 0xAB, 48, end));
}

struct RuleCase {
  const char* name;
  Bytes block;
  bool infected;
};

// Writes the parts in list order, so a later part overwrites an earlier one where they overlap.
// Passing pointers avoids copying the patterns into the list.
Bytes Layout(std::initializer_list<std::pair<std::size_t, const Bytes*>> parts,
             std::size_t size = 700) {
  Bytes b = Block(size);
  for (const auto& [at, pattern] : parts) Put(b, at, *pattern);
  return b;
}

// The body pattern kMcb counts only together with kDelta or kAlloc. Delta at 3 ends at E = 3 + 5 +
// 1 = 9, and the body may then start at 9 to 93, which is 85 slots. With alloc alone the search
// starts at 0 and covers 0 to 84, wherever alloc matched. Delta itself may start no later than 14,
// alloc no later than 46.
TEST(MatchesVelkor, DetectionRule) {
  const std::vector<RuleCase> cases = {
      {"delta at 3, mcb at 9", Layout({{3, &kDelta}, {9, &kMcb}}), true},
      // E is 9, so the byte right after the delta match is skipped.
      {"mcb at 8 is skipped", Layout({{3, &kDelta}, {8, &kMcb}}), false},
      {"mcb at 93, last slot", Layout({{3, &kDelta}, {93, &kMcb}}), true},
      {"mcb at 94, past the window", Layout({{3, &kDelta}, {94, &kMcb}}),
       false},
      {"alloc alone: body search from 0", Layout({{20, &kAlloc}, {0, &kMcb}}),
       true},
      {"alloc alone, mcb at 84", Layout({{0, &kAlloc}, {84, &kMcb}}), true},
      {"alloc alone, mcb at 85", Layout({{0, &kAlloc}, {85, &kMcb}}), false},
      // Delta overwrites E, also when alloc matched further on.
      {"alloc and delta: E from delta",
       Layout({{3, &kDelta}, {40, &kAlloc}, {60, &kMcb}}), true},
      {"alloc at 40 does not move E past mcb at 30",
       Layout({{3, &kDelta}, {40, &kAlloc}, {30, &kMcb}}), true},
      {"mcb alone", Layout({{0, &kMcb}}), false},
      {"delta at 15, outside its window", Layout({{15, &kDelta}, {30, &kMcb}}),
       false},
      {"delta at 14", Layout({{14, &kDelta}, {30, &kMcb}}), true},
      {"alloc at 47, outside its window", Layout({{47, &kAlloc}, {0, &kMcb}}),
       false},
      {"nothing", Block(700), false},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchesVelkor(c.block), c.infected);
  }
}

// No signature may be found in bytes that were not read: the same layout
// cut short before the end of the body signature is clean.
TEST(MatchesVelkor, OnlyTheBytesReadCount) {
  // The 12-byte body pattern at 60 fills the block exactly to 72, so the cut to 71 loses just its
  // last byte. The cut to 5 keeps only two bytes of delta.
  const Bytes full = Layout({{3, &kDelta}, {60, &kMcb}}, 72);
  EXPECT_TRUE(MatchesVelkor(full));
  EXPECT_FALSE(MatchesVelkor(std::span(full).first(71)));
  EXPECT_FALSE(MatchesVelkor(std::span(full).first(5)));
  EXPECT_FALSE(MatchesVelkor({}));
}

}  // namespace
}  // namespace velk
