// Temporary text helpers of the walk and the report, until the console
// module's formatting lands. Same behaviour, private names.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace velk::standin {

// Builds the text that a scan shows and writes it to the console in colour. The helpers that
// return text make a new ShortText and leave their argument as it was. Path and bar widths count
// characters, not bytes, so a multi-byte character takes one place. A path goes through whole when
// it fits, or when the width is 7 or less. WriteColouredLine alone changes console state, and it
// leaves the foreground at 7.
inline ShortText ShortenPath(const ShortText& path, std::uint8_t width) {
  if (width > 7 && path.Length() > width) {
    return path.Left(3) + ".." + path.Mid(path.Length() + 4 - width, 255);
  }
  return path;
}

// Control codes, DEL and the range 0x80 to 0x9F each become one '?', so the character count stays
// the same and no name can send an escape sequence to the console.
inline ShortText DisplayName(const ShortText& text) {
  ShortText out;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    const DecodedChar c = text.CharAt(i);
    const bool control = c.code < 0x20 || c.code == 0x7F ||
                         (c.code >= 0x80 && c.code < 0xA0);
    if (control) {
      out.AppendByte('?');
    } else {
      out.Append(text.Mid(i, 1));
    }
  }
  return out;
}

inline ShortText DottedNumber(std::int64_t value) {
  ShortText out;
  // Negative values of any size end here too and get no dots: -1234567 gives "-1234567".
  if (value < 1000) {
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    // Subtracting as unsigned also covers the lowest int64 value, whose magnitude has no signed
    // form.
    auto magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                              : static_cast<std::uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) out.AppendByte('-');
    while (n > 0) out.AppendByte(digits[--n]);
    return out;
  }
  ShortText groups[8];
  std::size_t count = 0;
  while (value > 0) {
    const auto group = static_cast<int>(value % 1000);
    ShortText g;
    g.AppendByte(static_cast<char>('0' + group / 100));
    g.AppendByte(static_cast<char>('0' + group / 10 % 10));
    g.AppendByte(static_cast<char>('0' + group % 10));
    groups[count++] = g;
    value /= 1000;
  }
  ShortText joined;
  while (count > 0) {
    joined.Append(groups[--count]);
    if (count > 0) joined.AppendByte('.');
  }
  // The top group may carry padding zeros: 1234567 joins to "001.234.567", and skipping two leaves
  // "1.234.567".
  std::size_t skip = 0;
  while (skip < 2 && joined.ByteAt(skip) == '0') ++skip;
  return joined.Mid(skip, 255);
}

inline ShortText TitleBar(const ConsoleIo& console, const ShortText& text) {
  const ConsoleWindowRect w = console.ConsoleWindow();
  const auto width = static_cast<std::uint8_t>(w.right - w.left - 1);
  ShortText bar = ShortText(kFrameSingle) + kFrameSingle + "-" +
                  kFrameSingle + kFrameDouble + "[ ";
  bar.Append(text);
  bar.Append(" ]");
  bar.Append(kFrameDouble);
  bar.Append("-");
  bar.Append(kFrameSingle);
  while (bar.Length() < width) bar.Append(kFrameSingle);
  return bar;
}

inline void WriteColouredLine(ConsoleIo& console, const ShortText& text) {
  for (std::size_t i = 0; i < text.Length(); ++i) {
    const DecodedChar c = text.CharAt(i);
    std::uint8_t colour = 7;
    if (c.code < 0x30) colour = 3;
    if (c.code >= 0x5B && c.code <= 0x60) colour = 11;
    if (c.code > 0x7A) colour = 9;
    // This test must come last, because the block's code is also above 0x7A and would otherwise
    // keep colour 9.
    if (Cp437Of(c.code) == 0xFE) colour = 15;
    console.SetForeground(colour);
    console.Write(text.Mid(i, 1));
  }
  console.SetForeground(7);
  console.WriteLine();
}

// Only the bytes 'a' to 'z' change; the bytes of multi-byte UTF-8 characters are all 0x80 or
// higher and pass through.
inline ShortText UpperCaseText(const ShortText& text) {
  std::array<char, ShortText::kMaxBytes> bytes{};
  const auto in = text.Bytes();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char byte = in[i];
    bytes[i] = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : byte;
  }
  return ShortText::FromBytes(std::span<const char>(bytes.data(), in.size()));
}

}  // namespace velk::standin
