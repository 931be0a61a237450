// The signature matcher: a forward scan for the first byte inside the
// window, then a comparison against the pattern converted from hex.
#include "core/rules/signature.h"

#include <array>

#include "core/platform/assert.h"
#include "core/rules/byte_reader.h"

namespace velk {
namespace {

// The converted pattern is held masked and unmasked at comparison, so the
// plain signature bytes never sit in memory as a block.
constexpr std::uint8_t kPatternMask = 0xA5;

[[nodiscard]] constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pair that is not two hex digits gives 00h.
[[nodiscard]] constexpr std::uint8_t HexPair(char high, char low) {
  const int h = HexDigit(high);
  const int l = HexDigit(low);
  if (h < 0 || l < 0) return 0;
  return static_cast<std::uint8_t>(h * 16 + l);
}

struct Pattern {
  std::array<std::uint8_t, kMaxPatternBytes> masked{};
  std::size_t length = 0;
};

[[nodiscard]] constexpr Pattern Convert(std::span<const char> text) {
  Pattern p;
  p.length = text.size() / 2;  // a final odd digit is ignored
  VELK_ASSERT(p.length <= p.masked.size());
  for (std::size_t i = 0; i < p.length; ++i) {
    p.masked[i] = static_cast<std::uint8_t>(
        HexPair(text[2 * i], text[2 * i + 1]) ^ kPatternMask);
  }
  return p;
}

[[nodiscard]] bool MatchesAt(const ByteReader& block, std::size_t k,
                             const Pattern& p) {
  const auto candidate = block.Slice(k, p.length);
  if (!candidate) return false;  // would run past the bytes read
  for (std::size_t i = 0; i < p.length; ++i) {
    const auto expected = static_cast<std::uint8_t>(p.masked[i] ^ kPatternMask);
    if (candidate.value.Bytes()[i] != expected) return false;
  }
  return true;
}

}  // namespace

bool MatchSignature(std::span<const std::uint8_t> bytes,
                    const ShortText& pattern_text, std::uint8_t first_byte,
                    std::uint16_t window, std::uint16_t& end_position) {
  end_position = 0;
  const auto text = pattern_text.Bytes();
  if (text.size() / 2 > kMaxPatternBytes) return false;
  const ByteReader block(bytes);
  // Candidates are the offsets k with k + 1 < window that the block holds.
  const std::size_t limit = window == 0 ? 0 : window - 1u;
  const std::size_t end = limit < block.Size() ? limit : block.Size();
  Pattern pattern;
  bool converted = false;
  for (std::size_t k = 0; k < end; ++k) {
    if (bytes[k] != first_byte) continue;
    if (text.empty()) {
      end_position = static_cast<std::uint16_t>(k + 1);
      return true;
    }
    if (!converted) {
      pattern = Convert(text);
      converted = true;
    }
    if (MatchesAt(block, k, pattern)) {
      end_position = static_cast<std::uint16_t>(k + 1 + pattern.length);
      return true;
    }
  }
  return false;
}

namespace {

[[nodiscard]] constexpr std::size_t TextLength(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// A signature with its pattern converted once, when the program is built.
struct CompiledSignature {
  Pattern pattern;
  std::uint8_t first_byte;
  std::uint16_t window;
};

[[nodiscard]] constexpr CompiledSignature Compile(const Signature& s) {
  return {Convert(std::span<const char>(s.pattern_text,
                                        TextLength(s.pattern_text))),
          s.first_byte, s.window};
}

constexpr CompiledSignature kAlloc = Compile(kAllocSignature);
constexpr CompiledSignature kDelta = Compile(kDeltaSignature);
constexpr CompiledSignature kMcb = Compile(kMcbSignature);
static_assert(kAlloc.pattern.length == 7 && kDelta.pattern.length == 5 &&
              kMcb.pattern.length == 12);

// MatchSignature over a converted pattern (which is never empty).
[[nodiscard]] bool Search(std::span<const std::uint8_t> bytes,
                          const CompiledSignature& s, std::uint16_t& end) {
  end = 0;
  const ByteReader block(bytes);
  const std::size_t limit = s.window == 0 ? 0 : s.window - 1u;
  const std::size_t stop = limit < block.Size() ? limit : block.Size();
  for (std::size_t k = 0; k < stop; ++k) {
    if (bytes[k] != s.first_byte) continue;
    if (MatchesAt(block, k, s.pattern)) {
      end = static_cast<std::uint16_t>(k + 1 + s.pattern.length);
      return true;
    }
  }
  return false;
}

}  // namespace

bool MatchesVelkor(std::span<const std::uint8_t> entry_bytes) {
  std::uint16_t end = 0;
  const bool alloc = Search(entry_bytes, kAlloc, end);
  // Always made, and it overwrites the end position of the first search.
  const bool delta = Search(entry_bytes, kDelta, end);
  if (!alloc && !delta) return false;
  const ByteReader entry(entry_bytes);
  return Search(entry.From(end).Bytes(), kMcb, end);
}

}  // namespace velk
