// The entry-point locator: MZ header arithmetic, or a near jump reached
// over the one-byte instructions that a COM program may begin with.
#include "core/rules/entry_point.h"

#include "core/rules/byte_reader.h"
#include "core/rules/mz_header.h"

namespace velk {
namespace {

constexpr std::uint8_t kNearJump = 0xE9;
constexpr std::uint32_t kTwentyBits = 0xFFFFF;

[[nodiscard]] bool IsMarkByte(std::uint8_t b) { return b == 'M' || b == 'Z'; }

// Prefixes and one-byte instructions that are stepped over on the way to
// the jump: segment overrides, INC/DEC r16, NOP/XCHG AX, SAHF, CMC, CLC,
// STC, STI, CLD.
[[nodiscard]] bool InPrefixSkipSet(std::uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x9E:
    case 0xF5:
    case 0xF8:
    case 0xF9:
    case 0xFB:
    case 0xFC:
      return true;
    default:
      return (b >= 0x40 && b <= 0x4F) || (b >= 0x90 && b <= 0x97);
  }
}

// Bytes past the header read are no file bytes of ours.
[[nodiscard]] ByteReader HeaderView(std::span<const std::uint8_t> header) {
  const std::size_t n =
      header.size() < mz::kHeaderReadSize ? header.size() : mz::kHeaderReadSize;
  return ByteReader(header.first(n));
}

[[nodiscard]] std::int32_t MzEntry(const ByteReader& h) {
  const auto cs = h.U16Le(mz::e_cs);
  const auto paragraphs = h.U16Le(mz::e_cparhdr);
  const auto ip = h.U16Le(mz::e_ip);
  if (!cs || !paragraphs || !ip) return 0;
  const auto segment = static_cast<std::uint16_t>(cs.value + paragraphs.value);
  const std::uint32_t total =
      static_cast<std::uint32_t>(segment) * mz::kParagraph + ip.value;
  return static_cast<std::int32_t>(total & kTwentyBits);
}

[[nodiscard]] std::int32_t JumpEntry(const ByteReader& h) {
  std::size_t at = 0;
  while (at < h.Size() && InPrefixSkipSet(h.Bytes()[at])) ++at;
  const auto opcode = h.U8(at);
  if (!opcode || opcode.value != kNearJump) return 0;
  const auto displacement = h.U16Le(at + 1);
  if (!displacement) return 0;  // the jump's operand was not read
  const auto target = static_cast<std::uint16_t>(at + 3 + displacement.value);
  return static_cast<std::int32_t>(target);
}

}  // namespace

bool HasMzMark(std::span<const std::uint8_t> header) {
  const ByteReader h = HeaderView(header);
  const auto first = h.U8(0);
  const auto second = h.U8(1);
  return first && second && IsMarkByte(first.value) && IsMarkByte(second.value);
}

std::int32_t FindEntryPoint(std::span<const std::uint8_t> header) {
  const ByteReader h = HeaderView(header);
  return HasMzMark(header) ? MzEntry(h) : JumpEntry(h);
}

}  // namespace velk
