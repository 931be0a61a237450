// Pure text operations of the console output: title bars, path shortening,
// dotted numbers, hexadecimal text and upper-casing. Lengths count characters,
// never bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/platform.h"
#include "core/platform/text.h"

namespace velk {

// Characters of a title bar around its text: "──-─═[ " and " ]═-─".
inline constexpr std::size_t kTitleBarFrameChars = 12;

// The framed heading "──-─═[ text ]═-─", padded with "─" to `width`
// characters and never cut below the text (a long text gives a longer bar).
[[nodiscard]] ShortText TitleBar(const ShortText& text, std::uint8_t width);
// The same, as wide as the console window allows (right - left - 1).
[[nodiscard]] ShortText TitleBar(const ShortText& text,
                                 const ConsoleWindowRect& window);
[[nodiscard]] ShortText TitleBar(const ShortText& text,
                                 const ConsoleIo& console);

// The first 3 characters, "..", and the last width - 4 characters of a path
// longer than `width` (width + 1 characters in all); with a width of 7 or
// less, or a path that fits, the path unchanged (cut at 255 characters).
template <std::size_t C, std::size_t B>
[[nodiscard]] ShortText ShortenPath(const BasicText<C, B>& path,
                                    std::uint8_t width) {
  const std::size_t length = path.Length();
  if (width <= 7 || length <= width) return ShortText(path);
  ShortText result(path.Left(3));
  result.Append("..");
  result.Append(path.Mid(length + 4u - width, width - 4u));
  return result;
}

// Decimal with "." between thousands ("1.048.576"); below 1000, negative
// values included, the plain decimal text.
[[nodiscard]] ShortText DottedNumber(std::int32_t value);
[[nodiscard]] ShortText DottedNumber(std::int64_t value);
// The same, but a value below 1000 is right-aligned in 3 characters.
[[nodiscard]] ShortText DottedNumberPadded(std::int32_t value);
[[nodiscard]] ShortText DottedNumberPadded(std::int64_t value);

// The path cut to rules.param_limit characters, less one trailing separator
// when it has at least rules.strip_minimum characters ("C:\" and "/" stay).
[[nodiscard]] PathText StripTrailingBackslash(const PathText& path,
                                              const PathRules& rules);

// a-z to A-Z; every other character unchanged.
[[nodiscard]] ShortText UpperCaseText(const ShortText& text);
// One character (a decoded code): a-z and the umlauts ä ö ü to upper case.
[[nodiscard]] std::uint32_t UpCaseGerman(std::uint32_t code);
// UpCaseGerman applied to every character.
[[nodiscard]] ShortText UpperCaseGerman(const ShortText& text);

// The text without its spaces.
[[nodiscard]] ShortText RemoveSpaces(const ShortText& text);

// The lowest `digits` hexadecimal digits of value, upper case, "0" beyond
// the eighth; 0 digits give the empty text.
[[nodiscard]] ShortText HexText(std::uint32_t value, std::uint8_t digits);

}  // namespace velk
