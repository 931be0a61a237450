// The bait generator's numbers and the bytes of a bait program.
#include "core/resident/bait_image.h"

#include <gtest/gtest.h>

#include "core/resident/bait_random.h"

namespace velk {
namespace {

// Each part fills one byte: 56 is 38h, 78 is 4Eh, 12 is 0Ch and 34 is 22h.
TEST(BaitRandomTest, SeedPacksTheTimeOfDay) {
  BaitRandom random;
  random.Seed(TimeOfDay{12, 34, 56, 78});
  EXPECT_EQ(random.State(), 0x384E0C22u);  // 56,78 high; 12,34 low
}

TEST(BaitRandomTest, DrawsTheUpperWordOfTheAdvancedState) {
  BaitRandom zero(0);
  // States 1, 08088406h, DC6D...h: their upper words.
  EXPECT_EQ(zero.Random(65535), 0);
  // A range of 65535 leaves every upper word below FFFFh as it is, so these draws show the state
  // directly.
  EXPECT_EQ(zero.Random(65535), 0x0808);
  EXPECT_EQ(zero.Random(65535), 56429);

  BaitRandom seeded;
  seeded.Seed(TimeOfDay{12, 34, 56, 78});
  // The upper word is reduced modulo the range: the first advance gives 51415, and 51415 - 3 *
  // 15000 = 6415.
  EXPECT_EQ(seeded.Random(15000), 6415);
  EXPECT_EQ(seeded.Random(15000), 13767);
  EXPECT_EQ(seeded.Random(15000), 6684);
}

TEST(BaitRandomTest, StateWrapsAtThirtyTwoBits) {
  BaitRandom top(0xFFFFFFFFu);
  // FFFFFFFFh * 08088405h + 1 = -08088405h + 1 = F7F77BFCh (mod 2^32).
  EXPECT_EQ(top.Random(65535), 0xF7F7);
  EXPECT_EQ(top.State(), 0xF7F77BFCu);
}

TEST(BaitImageTest, StubPrintsFromInsideTheDollarRunForEveryFillerLength) {
  const auto stub = BaitStub();
  const std::uint8_t code[] = {0xB4, 0x09, 0xBA, 0x16, 0x01,
                               0xCD, 0x21, 0xCD, 0x20};
  for (std::size_t i = 0; i < sizeof code; ++i) EXPECT_EQ(stub[i], code[i]);
  for (std::size_t i = sizeof code; i < stub.size(); ++i) {
    EXPECT_EQ(stub[i], '$') << i;
  }
  // DX = 0116h is 22 bytes into the image; the stub starts n bytes in.
  for (std::size_t n = 0; n <= 7; ++n) EXPECT_EQ(stub[22 - n], '$') << n;
}

TEST(BaitImageTest, HeaderFields) {
  const auto h = BaitHeader();
  // Header words are stored low byte first.
  auto word = [&h](std::size_t at) { return h[at] | (h[at + 1] << 8); };
  EXPECT_EQ(h[0], 'M');
  EXPECT_EQ(h[1], 'Z');
  struct Field {
    std::size_t offset;
    int value;
  };
  // The first two fields give the file size: three pages of 512 bytes with 65h = 101 in the last
  // make 2 * 512 + 101 = 1125 bytes.
  const Field fields[] = {
      {2, 0x0065},  {4, 0x0003},  {6, 0},       {8, 0x0020}, {10, 0x001D},
      {12, 0x001E}, {14, 0xFFF0}, {16, 0x0200}, {18, 0},     {20, 0x0100},
      {22, 0xFFF0}, {24, 0x001C}, {26, 0}};
  for (const Field& f : fields) EXPECT_EQ(word(f.offset), f.value) << f.offset;
  for (std::size_t i = 28; i < h.size(); ++i) EXPECT_EQ(h[i], 0) << i;
}

TEST(BaitImageTest, SizeFieldsCountAPartialLastPage) {
  struct Case {
    std::int32_t size;
    MzSizeFields expected;
  };
  // A partial page counts as a page: 10003 = 19 * 512 + 275 gives 20 pages. When the size is a
  // multiple of 512, the last-page field is 0, not 512, and no page is added.
  const Case cases[] = {
      {10240, {0, 20}}, {10003, {275, 20}}, {512, {0, 1}},
      {513, {1, 2}},    {511, {511, 1}},    {26501, {389, 52}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const MzSizeFields f = SizeFieldsFor(c.size);
    EXPECT_EQ(f.last_page_bytes, c.expected.last_page_bytes);
    EXPECT_EQ(f.pages, c.expected.pages);
  }
}

TEST(BaitImageTest, DrawsStayInTheirRanges) {
  // The fixed seed makes the 2000 rounds the same on every run.
  BaitRandom random(0x12345678u);
  for (int i = 0; i < 2000; ++i) {
    const std::uint8_t filler = DrawFillerByte(random);
    EXPECT_GE(filler, 0xF8);
    EXPECT_LE(filler, 0xFD);
    const DateTime t = DrawBaitStamp(random);
    EXPECT_TRUE(t.year >= 1983 && t.year <= 1995) << t.year;
    EXPECT_TRUE(t.month >= 1 && t.month <= 12) << t.month;
    // A day of at most 28 exists in every month, February included, so no drawn date is invalid.
    EXPECT_TRUE(t.day >= 1 && t.day <= 28) << t.day;
    EXPECT_TRUE(t.hour >= 1 && t.hour <= 23) << t.hour;
    EXPECT_TRUE(t.minute >= 1 && t.minute <= 58) << t.minute;
    EXPECT_TRUE(t.second >= 1 && t.second <= 58) << t.second;
  }
}

}  // namespace
}  // namespace velk
