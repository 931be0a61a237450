// Counted texts: limits, character counting and cutting.
#include "core/platform/text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_string.h"

namespace velk {
namespace {

using testing::Str;

TEST(ShortText, CutsAt255Characters) {
  ShortText t;
  for (int i = 0; i < 300; ++i) t.AppendByte('x');
  EXPECT_EQ(t.Length(), 255u);
  EXPECT_EQ(t.ByteSize(), 255u);
}

TEST(ShortText, CountsCharactersNotBytes) {
  ShortText t("\u25A0 \u2500\u2550");
  EXPECT_EQ(t.Length(), 4u);
  EXPECT_EQ(t.ByteSize(), 10u);
  EXPECT_EQ(Str(t.Mid(2, 1)), "\u2500");
}

TEST(ShortText, MultiByteCharactersCountOnceAgainstTheLimit) {
  ShortText t;
  for (int i = 0; i < 300; ++i) t.Append("\u2550");
  EXPECT_EQ(t.Length(), 255u);
  EXPECT_EQ(t.ByteSize(), 255u * 3u);
}

TEST(ShortText, InvalidBytesAreOneCharacterEach) {
  const char bytes[] = {'\xC3', 'A', '\xFF', '\xE2', '\x94'};
  const auto t = ShortText::FromBytes(bytes);
  EXPECT_EQ(t.ByteSize(), 5u);
  EXPECT_EQ(t.Length(), 5u);
  EXPECT_EQ(t.CharAt(0).code, 0xFFFDu);
  EXPECT_EQ(t.CharAt(1).code, static_cast<std::uint32_t>('A'));
}

TEST(ShortText, FindAndTruncate) {
  ShortText t("\u00E4BC.EXE");
  EXPECT_EQ(t.Find(".EXE"), 3);
  EXPECT_EQ(t.Find(".COM"), -1);
  EXPECT_EQ(t.Find("B", 2), -1);
  t.Truncate(2);
  EXPECT_EQ(Str(t), "\u00E4B");
}

}  // namespace
}  // namespace velk
