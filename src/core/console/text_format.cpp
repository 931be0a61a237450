// Title bars, numbers, hexadecimal text, case and space handling, and the
// trailing-separator cut.
#include "core/console/text_format.h"

#include <array>
#include <type_traits>

namespace velk {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Code page 437 bytes of the umlauts and their capitals.
constexpr std::uint8_t kCp437SmallA = 0x84, kCp437CapitalA = 0x8E;
constexpr std::uint8_t kCp437SmallO = 0x94, kCp437CapitalO = 0x99;
constexpr std::uint8_t kCp437SmallU = 0x81, kCp437CapitalU = 0x9A;

// The target's character code of a code page 437 byte.
std::uint32_t CodeOfCp437(std::uint8_t byte) {
#if defined(VELK_TARGET_DOS)
  return byte;
#else
  return UnicodeOfCp437(byte);
#endif
}

// Applies `map` to each character of `text`.
template <typename Map>
ShortText MapChars(const ShortText& text, Map map) {
  ShortText result;
  const auto bytes = text.Bytes();
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const DecodedChar c = DecodeChar(bytes, offset);
    const std::uint32_t mapped = map(c.code);
    if (mapped == c.code) {
      result.AppendBytes(bytes.subspan(offset, c.length));
    } else {
      std::array<char, 4> encoded{};
#if defined(VELK_TARGET_DOS)
      encoded[0] = static_cast<char>(mapped);
      const std::size_t size = 1;
#else
      const std::size_t size = EncodeChar(mapped, encoded);
#endif
      result.AppendBytes(std::span<const char>(encoded.data(), size));
    }
    offset += c.length;
  }
  return result;
}

std::uint32_t UpCaseAscii(std::uint32_t code) {
  return code >= 'a' && code <= 'z' ? code - 0x20u : code;
}

// Decimal digits of a magnitude, with "." every three from the right when
// `dotted`. Kept to the width of the value, so that a 32-bit value needs
// no 64-bit division on a 16-bit target.
template <typename Unsigned>
ShortText Digits(Unsigned magnitude, bool dotted) {
  std::array<char, 32> reversed{};
  std::size_t count = 0;
  std::size_t digits = 0;
  do {
    if (dotted && digits > 0 && digits % 3 == 0) reversed[count++] = '.';
    reversed[count++] =
        static_cast<char>('0' + static_cast<int>(magnitude % 10u));
    magnitude = static_cast<Unsigned>(magnitude / 10u);
    ++digits;
  } while (magnitude > 0);
  ShortText text;
  while (count > 0) text.AppendByte(reversed[--count]);
  return text;
}

// Shared by both dotted forms: below 1000 the plain decimal text, padded to
// `field` characters with leading spaces.
template <typename Signed>
ShortText Dotted(Signed value, std::size_t field) {
  using Unsigned = std::make_unsigned_t<Signed>;
  if (value >= 1000) return Digits(static_cast<Unsigned>(value), true);
  ShortText plain;
  if (value < 0) {
    plain.AppendByte('-');
    // Negate in unsigned arithmetic so that the smallest value has a
    // magnitude too.
    plain.Append(Digits(
        static_cast<Unsigned>(Unsigned{0} - static_cast<Unsigned>(value)),
        false));
  } else {
    plain = Digits(static_cast<Unsigned>(value), false);
  }
  ShortText result;
  for (std::size_t n = plain.Length(); n < field; ++n) result.AppendByte(' ');
  result.Append(plain);
  return result;
}

}  // namespace

ShortText TitleBar(const ShortText& text, std::uint8_t width) {
  ShortText bar;
  bar.Append(kFrameSingle).Append(kFrameSingle).Append("-");
  bar.Append(kFrameSingle).Append(kFrameDouble).Append("[ ");
  bar.Append(text);
  bar.Append(" ]").Append(kFrameDouble).Append("-").Append(kFrameSingle);
  // The bar stops growing at the text limit even for an impossible width.
  while (bar.Length() < width && bar.Length() < ShortText::kMaxChars) {
    bar.Append(kFrameSingle);
  }
  return bar;
}

ShortText TitleBar(const ShortText& text, const ConsoleWindowRect& window) {
  // Computed in 8 bits, as the window's columns are.
  const auto width = static_cast<std::uint8_t>(window.right - window.left - 1);
  return TitleBar(text, width);
}

ShortText TitleBar(const ShortText& text, const ConsoleIo& console) {
  return TitleBar(text, console.ConsoleWindow());
}

ShortText DottedNumber(std::int32_t value) { return Dotted(value, 0); }
ShortText DottedNumber(std::int64_t value) { return Dotted(value, 0); }
ShortText DottedNumberPadded(std::int32_t value) { return Dotted(value, 3); }
ShortText DottedNumberPadded(std::int64_t value) { return Dotted(value, 3); }

PathText StripTrailingBackslash(const PathText& path, const PathRules& rules) {
  PathText result = path;
  result.Truncate(rules.param_limit);
  const std::size_t length = result.Length();
  if (length >= rules.strip_minimum &&
      result.CharAt(length - 1).code ==
          static_cast<std::uint32_t>(rules.separator)) {
    result.Truncate(length - 1);
  }
  return result;
}

ShortText UpperCaseText(const ShortText& text) {
  return MapChars(text, UpCaseAscii);
}

std::uint32_t UpCaseGerman(std::uint32_t code) {
  if (code < 0x80) return UpCaseAscii(code);
  switch (Cp437Of(code)) {
    case kCp437SmallA:
      return CodeOfCp437(kCp437CapitalA);
    case kCp437SmallO:
      return CodeOfCp437(kCp437CapitalO);
    case kCp437SmallU:
      return CodeOfCp437(kCp437CapitalU);
    default:
      return code;
  }
}

ShortText UpperCaseGerman(const ShortText& text) {
  return MapChars(text, UpCaseGerman);
}

ShortText RemoveSpaces(const ShortText& text) {
  ShortText result;
  const auto bytes = text.Bytes();
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const DecodedChar c = DecodeChar(bytes, offset);
    if (c.code != ' ') result.AppendBytes(bytes.subspan(offset, c.length));
    offset += c.length;
  }
  return result;
}

ShortText HexText(std::uint32_t value, std::uint8_t digits) {
  std::array<char, 255> buffer{};
  for (std::size_t i = digits; i > 0; --i) {
    buffer[i - 1] = kHexDigits[value & 0x0Fu];
    value >>= 4;
  }
  return ShortText::FromBytes(std::span<const char>(buffer.data(), digits));
}

}  // namespace velk
