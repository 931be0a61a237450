// Names of the bait files.
#include "core/resident/bait_name.h"

#include <array>
#include <cstddef>
#include <span>

#include "core/console/text_format.h"

namespace velk {

namespace {

// Builds a bait's file name by laying random letters over a stem and hex digits, then putting the
// drive before it and the extension after it.
constexpr int kReplacements = 5;
constexpr std::size_t kBaseLength = 8;

}  // namespace

ShortText BaitName(const BaitNamePattern& pattern, std::int32_t number,
                   BaitRandom& random) {
  ShortText base(pattern.stem);
  base.Append(HexText(static_cast<std::uint32_t>(number), 4));
  std::array<char, kBaseLength> letters{};
  for (std::size_t i = 0; i < kBaseLength; ++i) letters[i] = base.ByteAt(i);
  // Places can repeat, so fewer than five characters may change.
  for (int i = 0; i < kReplacements; ++i) {
    const auto letter = static_cast<char>(0x42 + random.Random(20));
    // Places 3 to 8 of "C:BQTX....": the drive and colon count as 1 and 2.
    const std::size_t place = 3u + random.Random(6);
    // The index runs from 0 to 5, so the last two hex digits stay: number 10001 is 2711h, and its
    // 11 survives.
    letters[place - 3u] = letter;
  }
  ShortText name(pattern.drive);
  // An empty drive stays empty even with an override.
  if (pattern.drive_override != 0 && !name.Empty()) {
    name =
        ShortText::FromBytes(std::span<const char>(&pattern.drive_override, 1));
    name.Append(ShortText(pattern.drive).Mid(1, 1));
  }
  name.AppendBytes(std::span<const char>(letters.data(), letters.size()));
  name.Append(pattern.extension);
  return UpperCaseGerman(name);
}

}  // namespace velk
