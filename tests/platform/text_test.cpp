// Counted texts: limits, character counting and cutting.
#include "core/platform/text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_string.h"

namespace velk {
namespace {

using testing::Str;

// The last 45 of the 300 appends find the text full and are dropped without harm to what is held.
TEST(ShortText, CutsAt255Characters) {
  ShortText t;
  for (int i = 0; i < 300; ++i) t.AppendByte('x');
  EXPECT_EQ(t.Length(), 255u);
  EXPECT_EQ(t.ByteSize(), 255u);
}

TEST(ShortText, CountsCharactersNotBytes) {
  // Three of the characters take three bytes each and the space one, so 3 + 1 + 3 + 3 = 10.
  ShortText t("\u25A0 \u2500\u2550");
  EXPECT_EQ(t.Length(), 4u);
  EXPECT_EQ(t.ByteSize(), 10u);
  // Mid counts characters from 0; as byte offsets, 2 and 1 would cut into the first character.
  EXPECT_EQ(Str(t.Mid(2, 1)), "\u2500");
}

TEST(ShortText, MultiByteCharactersCountOnceAgainstTheLimit) {
  ShortText t;
  for (int i = 0; i < 300; ++i) t.Append("\u2550");
  EXPECT_EQ(t.Length(), 255u);
  EXPECT_EQ(t.ByteSize(), 255u * 3u);
}

TEST(ShortText, InvalidBytesAreOneCharacterEach) {
  // C3 lacks its continuation byte, FF never occurs in UTF-8, and E2 94 stops one byte short, so
  // each counts alone.
  const char bytes[] = {'\xC3', 'A', '\xFF', '\xE2', '\x94'};
  const auto t = ShortText::FromBytes(bytes);
  EXPECT_EQ(t.ByteSize(), 5u);
  EXPECT_EQ(t.Length(), 5u);
  EXPECT_EQ(t.CharAt(0).code, 0xFFFDu);
  EXPECT_EQ(t.CharAt(1).code, static_cast<std::uint32_t>('A'));
}

TEST(ShortText, FindAndTruncate) {
  ShortText t("\u00E4BC.EXE");
  // The first letter is two bytes long, so 3 is a character index; the byte offset would be 4.
  EXPECT_EQ(t.Find(".EXE"), 3);
  EXPECT_EQ(t.Find(".COM"), -1);
  EXPECT_EQ(t.Find("B", 2), -1);
  t.Truncate(2);
  EXPECT_EQ(Str(t), "\u00E4B");
}

TEST(ShortText, RunsOfAsciiAndWiderCharactersCutAtEitherLimit) {
  // One append of ASCII runs around wider characters: cut at the
  // character limit, and (a text of few bytes) at the byte limit, never
  // inside a character.
  const std::string mixed = std::string(253, 'a') + "\u2550b\u2550c";
  ShortText chars;
  chars.AppendBytes(std::span<const char>(mixed.data(), mixed.size()));
  EXPECT_EQ(chars.Length(), 255u);
  EXPECT_EQ(Str(chars), std::string(253, 'a') + "\u2550b");

  // Four characters fill the six bytes (1 + 1 + 3 + 1), well below the limit of ten characters.
  BasicText<10, 6> bytes("ab\u2550cd\u2550e");
  EXPECT_EQ(Str(bytes), "ab\u2550c");
  EXPECT_EQ(bytes.Length(), 4u);
}

TEST(ShortText, EqualsLiteralOnlyWhenWhole) {
  const ShortText name("AB.EXE");
  EXPECT_TRUE(name == "AB.EXE");
  EXPECT_FALSE(name == "AB.EX");
  EXPECT_FALSE(name == "AB.EXEC");
  EXPECT_FALSE(name == "");
  EXPECT_TRUE(ShortText() == "");
  // A comparison that stopped at the NUL would take these three bytes for "A".
  const char with_nul[] = {'A', '\0', 'B'};
  EXPECT_FALSE(ShortText::FromBytes(with_nul) == "A");
}

}  // namespace
}  // namespace velk
