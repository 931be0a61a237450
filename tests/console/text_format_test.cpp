// Title bars, path shortening, dotted numbers, hexadecimal text, case,
// spaces, the trailing-separator cut and the display form of names.
#include "core/console/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/platform/display_name.h"
#include "support/silent_console.h"
#include "support/text_string.h"

namespace velk {
namespace {

using testing::Str;

// Joins whole strings, because a frame character is three bytes in UTF-8 and the fill constructor
// of std::string repeats only a single char.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kSingle = "\u2500";  // ─
const std::string kDouble = "\u2550";  // ═
// The opening frame has 7 characters and the closing one 5, so a bar spends 12 on its frame. Both
// are built from kSingle and kDouble, which must stay above them: constants of one file are
// initialised from top to bottom.
const std::string kOpen = kSingle + kSingle + "-" + kSingle + kDouble + "[ ";
const std::string kClose = " ]" + kDouble + "-" + kSingle;

// A console that only answers ConsoleWindow.
class WindowOnly final : public testing::SilentConsole {
 public:
  // The window is fixed when the object is made, so a test can set any screen size without a fake
  // screen behind it.
  explicit WindowOnly(ConsoleWindowRect window) : window_(window) {}
  ConsoleWindowRect ConsoleWindow() const override { return window_; }

 private:
  ConsoleWindowRect window_;
};

TEST(TitleBar, FramesAndPadsToTheWidth) {
  struct Case {
    const char* name;
    std::size_t text_length;
    std::uint8_t width;
    std::size_t expected_length;
    std::size_t padding;
  };
  // The padding is the width less 12 for the frame and less the text: 78 - 12 - 0 = 66, and 98 -
  // 12 - 3 = 83. Where nothing is left, the bar grows past its width and is not cut: 5 + 12 = 17
  // at width 10.
  const Case cases[] = {
      {"empty text", 0, 78, 78, 66},
      {"text that fills the width", 66, 78, 78, 0},
      {"longer text is not cut", 70, 78, 82, 0},
      {"narrow width", 5, 10, 17, 0},
      {"wide terminal", 3, 98, 98, 83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text(c.text_length, 'x');
    const ShortText bar = TitleBar(ShortText(text.c_str()), c.width);
    // Length counts characters, not bytes; the frame characters would make a byte count far
    // larger.
    EXPECT_EQ(bar.Length(), c.expected_length);
    EXPECT_EQ(Str(bar), kOpen + text + kClose + Repeat(kSingle, c.padding));
  }
}

TEST(TitleBar, TakesItsWidthFromTheConsoleWindow) {
  // The window's edges are inclusive, so 0 to 79 are 80 columns, and the bar is two narrower: 78.
  // The left edge counts too: 10 to 49 are 40 columns and give 38.
  const WindowOnly screen80({0, 0, 79, 24});
  EXPECT_EQ(TitleBar("C: (EXE, COM, OV?)", screen80).Length(), 78u);
  const WindowOnly screen132({0, 0, 131, 42});
  EXPECT_EQ(TitleBar("", screen132).Length(), 130u);
  EXPECT_EQ(TitleBar("", ConsoleWindowRect{10, 0, 49, 24}).Length(), 38u);
}

TEST(TitleBar, NeverPassesTheTextLimit) {
  // 250 letters and 12 frame characters would be 262, more than the 255 a ShortText holds, so the
  // end is cut off.
  const std::string text(250, 'x');
  EXPECT_EQ(TitleBar(ShortText(text.c_str()), 255).Length(), 255u);
}

TEST(ShortenPath, KeepsShortPathsAndCutsTheMiddleOfLongOnes) {
  struct Case {
    const char* name;
    std::size_t length;
    std::uint8_t width;
    bool shortened;
  };
  // A path is cut when it is longer than the width and the width is at least 8; at width 7 even
  // 100 characters stay whole.
  const Case cases[] = {
      {"46 at width 46", 46, 46, false},  {"47 at width 46", 47, 46, true},
      {"100 at width 46", 100, 46, true}, {"100 at width 7", 100, 7, false},
      {"100 at width 8", 100, 8, true},   {"empty", 0, 46, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running letters make the start and the end of the path differ, so a cut at the wrong
    // place shows.
    std::string path;
    for (std::size_t i = 0; i < c.length; ++i) {
      path += static_cast<char>('A' + i % 26);
    }
    const ShortText shown = ShortenPath(ShortText(path.c_str()), c.width);
    if (!c.shortened) {
      EXPECT_EQ(Str(shown), path);
      continue;
    }
    // The result is the first 3 characters, two dots and the last width - 4. At width 46 that is 3
    // + 2 + 42 = 47, one more than the width, so a path of 47 characters is no shorter after the
    // cut.
    const std::size_t tail = c.width - 4u;
    EXPECT_EQ(Str(shown),
              path.substr(0, 3) + ".." + path.substr(path.size() - tail));
    EXPECT_EQ(shown.Length(), c.width + 1u);
  }
}

TEST(ShortenPath, CountsCharactersOfUtf8Paths) {
  // 50 characters, 100 bytes: shortened by characters, never mid-character.
  const std::string path = Repeat("\u00E4", 50);
  // A cut by bytes would split the two-byte letters: 3 bytes are one letter and a half. Counted in
  // characters, 3 and 42 whole letters remain.
  const ShortText shown = ShortenPath(ShortText(path.c_str()), 46);
  EXPECT_EQ(shown.Length(), 47u);
  EXPECT_EQ(Str(shown), Repeat("\u00E4", 3) + ".." + Repeat("\u00E4", 42));
}

TEST(ShortenPath, ShortensAPathLongerThan255Characters) {
  // 300 characters, more than a ShortText can hold. The path has to come in as PathText, or its
  // end would be lost before the last 42 characters are taken.
  const std::string path = "/" + std::string(299, 'd');
  const ShortText shown =
      ShortenPath(PathText::FromBytes({path.data(), path.size()}), 46);
  EXPECT_EQ(Str(shown), "/dd.." + std::string(42, 'd'));
}

TEST(DottedNumber, GroupsThousandsAndPadsSmallValues) {
  struct Case {
    std::int32_t value;
    const char* plain;
    const char* padded;
  };
  // The padded form fills up to three characters with spaces in front, the sign included: -7
  // becomes " -7". Negative numbers get no dots, not even the lowest one, whose positive value
  // does not fit into 32 bits.
  const Case cases[] = {
      {0, "0", "  0"},
      {42, "42", " 42"},
      {999, "999", "999"},
      {1000, "1.000", "1.000"},
      {65535, "65.535", "65.535"},
      {1048576, "1.048.576", "1.048.576"},
      {1000000, "1.000.000", "1.000.000"},
      {std::numeric_limits<std::int32_t>::max(), "2.147.483.647",
       "2.147.483.647"},
      {-7, "-7", " -7"},
      {-1500, "-1500", "-1500"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648", "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Str(DottedNumber(c.value)), c.plain);
    EXPECT_EQ(Str(DottedNumberPadded(c.value)), c.padded);
    // The cast picks the 64-bit overload, which must give the same text as the 32-bit one for the
    // same value.
    EXPECT_EQ(Str(DottedNumber(static_cast<std::int64_t>(c.value))), c.plain);
  }
}

TEST(DottedNumber, Handles64BitTotals) {
  EXPECT_EQ(Str(DottedNumber(std::int64_t{5'000'000'000})), "5.000.000.000");
  EXPECT_EQ(Str(DottedNumber(std::numeric_limits<std::int64_t>::max())),
            "9.223.372.036.854.775.807");
  EXPECT_EQ(Str(DottedNumberPadded(std::int64_t{7})), "  7");
}

TEST(HexText, ShowsTheLowestDigitsMostSignificantFirst) {
  struct Case {
    std::uint32_t value;
    std::uint8_t digits;
    const char* expected;
  };
  // The digit count decides the length, not the value: 4 digits of 0x1234ABCD keep only the low
  // half, "ABCD", 10 digits put two zeros in front of a 32-bit value, and 0 digits give an empty
  // text.
  const Case cases[] = {
      {255, 2, "FF"},
      {10, 4, "000A"},
      {0x1234ABCD, 4, "ABCD"},
      {0x1234ABCD, 8, "1234ABCD"},
      {0xFFFFFFFF, 10, "00FFFFFFFF"},
      {0xFFFFFF53, 2, "53"},  // a 16-bit code widened with its sign
      {7, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Str(HexText(c.value, c.digits)), c.expected);
  }
  // 255 is the largest count the parameter can hold and also the longest ShortText, so the largest
  // request still fits.
  EXPECT_EQ(HexText(0, 255).Length(), 255u);
}

TEST(UpperCase, PlainLeavesUmlautsGermanRaisesThem) {
  struct Case {
    const char* text;
    const char* plain;
    const char* german;
  };
  // The two functions differ only in the three umlauts. Letters with other accents stay small in
  // both, and so do digits and brackets.
  const Case cases[] = {
      {"abc xyz 09[]", "ABC XYZ 09[]", "ABC XYZ 09[]"},
      {"\u00E4\u00F6\u00FC", "\u00E4\u00F6\u00FC", "\u00C4\u00D6\u00DC"},
      {"gr\u00FC\u00DFe", "GR\u00FC\u00DFE", "GR\u00DC\u00DFE"},  // ß stays
      {"\u00E9\u00C4", "\u00E9\u00C4", "\u00E9\u00C4"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(UpperCaseText(c.text)), c.plain);
    EXPECT_EQ(Str(UpperCaseGerman(c.text)), c.german);
  }
}

TEST(UpperCase, UpCaseGermanMapsSingleCharacters) {
  // Takes and returns code points, not bytes of UTF-8: 0xE4 is the letter itself, two bytes long
  // in a string.
  EXPECT_EQ(UpCaseGerman(0xE4), 0xC4u);  // ä
  EXPECT_EQ(UpCaseGerman(0xF6), 0xD6u);  // ö
  EXPECT_EQ(UpCaseGerman(0xFC), 0xDCu);  // ü
  EXPECT_EQ(UpCaseGerman('q'), static_cast<std::uint32_t>('Q'));
  // The open brace comes right after z, so it marks the upper end of the range that is raised.
  EXPECT_EQ(UpCaseGerman('{'), static_cast<std::uint32_t>('{'));
  EXPECT_EQ(UpCaseGerman(0x25A0), 0x25A0u);
}

TEST(UpperCase, InvalidBytesSurviveUnchanged) {
  // 0xFF never occurs in valid UTF-8. The letters on both sides must still be raised and the byte
  // itself passed through, so that a name with such bytes stays the same name. The array has no
  // terminating zero; FromBytes gets its size from the span.
  const char bytes[] = {'a', '\xFF', 'b'};
  const ShortText raised = UpperCaseGerman(ShortText::FromBytes(bytes));
  // The literal is split because B is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(Str(raised), std::string("A\xFF"
                                     "B"));
}

TEST(RemoveSpaces, DropsEverySpaceOnly) {
  // Spaces at the start, in the middle and at the end all go, not just the outer ones.
  EXPECT_EQ(Str(RemoveSpaces("  12 345  ")), "12345");
  EXPECT_EQ(Str(RemoveSpaces("    ")), "");
  EXPECT_EQ(Str(RemoveSpaces("\u00E4 \u2500")), "\u00E4\u2500");
}

TEST(StripTrailingBackslash, FollowsThePlatformRules) {
  const PathRules dos{};
  const PathRules host{'/', false, false, kPathCapacity, 2};
  // 3 + 96 + 1 = 100 characters. The cut to 79 already takes the backslash at the end with it and
  // leaves a letter last, so nothing more is removed.
  const std::string long_dos = "C:\\" + std::string(96, 'A') + "\\";
  // 3 + 75 + 1 = 79, so the backslash is the 79th of 100 characters. After the cut it stands at
  // the end and is removed as well, which leaves 78: the cut has to come before the check for a
  // separator.
  std::string cut_at_separator = "C:\\" + std::string(75, 'A') + "\\";
  cut_at_separator += std::string(21, 'B');
  struct Case {
    const char* name;
    // A reference, so the two sets of rules have to outlive the table; they are declared above it
    // in the same scope.
    const PathRules& rules;
    std::string path;
    std::string expected;
  };
  // At most one separator is removed, even where two stand at the end. A root keeps its own under
  // both rules, and the separator of the other platform counts as part of the name.
  const Case cases[] = {
      {"DOS directory", dos, "C:\\GAMES\\", "C:\\GAMES"},
      {"DOS root keeps it", dos, "C:\\", "C:\\"},
      {"DOS one only", dos, "C:\\A\\\\", "C:\\A\\"},
      {"DOS drive alone", dos, "C:", "C:"},
      {"DOS 100 characters", dos, long_dos, long_dos.substr(0, 79)},
      {"DOS 79th is a backslash", dos, cut_at_separator,
       cut_at_separator.substr(0, 78)},
      {"DOS slash is no separator", dos, "C:\\A/", "C:\\A/"},
      {"host directory", host, "/usr/src/", "/usr/src"},
      {"host root stays", host, "/", "/"},
      {"host two characters", host, "a/", "a"},
      {"host one only", host, "/tmp//", "/tmp/"},
      {"host no cut", host, "/" + std::string(300, 'x') + "/",
       "/" + std::string(300, 'x')},
      {"host backslash is a name", host, "dir\\", "dir\\"},
      {"empty", host, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathText path = PathText::FromBytes({c.path.data(), c.path.size()});
    EXPECT_EQ(Str(StripTrailingBackslash(path, c.rules)), c.expected);
  }
}

TEST(DisplayName, ReplacesEveryUnsafeCharacter) {
  struct Case {
    const char* name;
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "GAME.EXE", "GAME.EXE"},
      {"escape sequence", "\x1B[2Jx.exe", "?[2Jx.exe"},
      {"newline and CR", "a\nb\rc", "a?b?c"},
      {"tab and bell", "\t\a", "??"},
      {"DEL", "a\x7F", "a?"},
      {"C1 controls", "\u0085x\u009B", "?x?"},
      {"invalid bytes", "a\xFF\xC3z", "a??z"},
      {"truncated sequence", "ab\xE2\x94", "ab??"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"right-to-left override", "evil\u202Eexe.txt", "evil?exe.txt"},
      {"every embedding and override", "\u202A\u202B\u202C\u202D\u202E",
       "?????"},
      {"isolates", "a\u2066b\u2067c\u2068d\u2069", "a?b?c?d?"},
      {"marks", "\u200E\u200F\u061C", "???"},
      {"zero-width characters", "G\u200BA\u200CM\u200DE\uFEFF", "G?A?M?E?"},
      {"invisible format characters", "\u00AD\u2060\u2064\u206F\u180E",
       "?????"},
      {"line and paragraph separators", "a\u2028b\u2029", "a?b?"},
      {"tags beyond the first plane", "x\U000E0001\U000E0041\U000E007F",
       "x???"},
      {"umlauts and frames stay", "\u00E4\u00A0\u2500\uFFFD",
       "\u00E4\u00A0\u2500\uFFFD"},
      {"neighbours of the ranges stay",
       "\u00AC\u00AE\u200A\u2010\u2027\u202F\u2065\u2070\uFEFE\uFFFC"
       "\U000E0000\U000E0080",
       "\u00AC\u00AE\u200A\u2010\u2027\u202F\u2065\u2070\uFEFE\uFFFC"
       "\U000E0000\U000E0080"},
      {"right-to-left letters stay", "\u05D0\u05D1.EXE", "\u05D0\u05D1.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown =
        DisplayName(ShortText::FromBytes({c.raw.data(), c.raw.size()}));
    EXPECT_EQ(Str(shown), c.shown);
  }
}

TEST(DisplayName, KeepsTheWholeOfALongPath) {
  // 1002 characters with the unsafe one at the very end. Its question mark in the result shows
  // that the path was neither cut at the 255 of a ShortText nor left unchecked towards its end.
  std::string raw = "/" + std::string(1000, 'p') + "\x1B";
  const auto shown = DisplayName(PathText::FromBytes({raw.data(), raw.size()}));
  EXPECT_EQ(Str(shown), "/" + std::string(1000, 'p') + "?");
}

}  // namespace
}  // namespace velk
