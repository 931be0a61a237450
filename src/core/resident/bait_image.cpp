// The bytes of a bait program.
#include "core/resident/bait_image.h"

#include <span>

namespace velk {

namespace {

void PutWord(std::span<std::uint8_t> bytes, std::size_t offset,
             std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFFu);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::array<std::uint8_t, kBaitStubSize> BaitStub() {
  std::array<std::uint8_t, kBaitStubSize> stub{};
  constexpr std::array<std::uint8_t, 9> kCode = {
      0xB4, 0x09,        // mov ah, 09h
      0xBA, 0x16, 0x01,  // mov dx, 0116h
      0xCD, 0x21,        // int 21h
      0xCD, 0x20,        // int 20h
  };
  for (std::size_t i = 0; i < stub.size(); ++i) {
    stub[i] = i < kCode.size() ? kCode[i] : std::uint8_t{'$'};
  }
  return stub;
}

std::array<std::uint8_t, kBaitHeaderSize> BaitHeader() {
  std::array<std::uint8_t, kBaitHeaderSize> header{};
  const std::span<std::uint8_t> h(header);
  h[0] = 'M';
  h[1] = 'Z';
  PutWord(h, 2, 0x0065);   // e_cblp, replaced once the size is known
  PutWord(h, 4, 0x0003);   // e_cp, likewise
  PutWord(h, 8, 0x0020);   // e_cparhdr: 512 bytes
  PutWord(h, 10, 0x001D);  // e_minalloc
  PutWord(h, 12, 0x001E);  // e_maxalloc
  PutWord(h, 14, 0xFFF0);  // e_ss: the PSP segment
  PutWord(h, 16, 0x0200);  // e_sp
  PutWord(h, 20, 0x0100);  // e_ip
  PutWord(h, 22, 0xFFF0);  // e_cs: the PSP segment
  PutWord(h, 24, 0x001C);  // e_lfarlc
  return header;
}

MzSizeFields SizeFieldsFor(std::int32_t size) {
  const auto bytes = static_cast<std::uint32_t>(size < 0 ? 0 : size);
  MzSizeFields fields;
  fields.last_page_bytes = static_cast<std::uint16_t>(bytes % 512u);
  fields.pages =
      static_cast<std::uint16_t>(bytes / 512u + (bytes % 512u != 0 ? 1u : 0u));
  return fields;
}

std::uint8_t DrawFillerByte(BaitRandom& random) {
  return static_cast<std::uint8_t>(0xF8u + random.Random(6));
}

DateTime DrawBaitStamp(BaitRandom& random) {
  DateTime t;
  t.hour = static_cast<std::uint16_t>(1u + random.Random(23));
  t.minute = static_cast<std::uint16_t>(1u + random.Random(58));
  t.second = static_cast<std::uint16_t>(1u + random.Random(58));
  t.year = static_cast<std::uint16_t>(1983u + random.Random(13));
  t.month = static_cast<std::uint16_t>(1u + random.Random(12));
  t.day = static_cast<std::uint16_t>(1u + random.Random(28));
  return t;
}

}  // namespace velk
