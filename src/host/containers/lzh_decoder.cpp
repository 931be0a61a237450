// The static-Huffman LZ77 decoder.
#include "host/containers/lzh_decoder.h"

#include <array>

namespace velk::containers {
namespace {

// Unpacks a bit stream block by block until the output holds the requested size. DecodeLzh empties
// the output and starts Run, which rebuilds three codes whenever the block's symbol count is used
// up. Their order is fixed: the code for code lengths comes first, since the literal code's
// lengths are read through it, and the distance code last. Symbols below 256 go out as bytes; the
// others start a copy of earlier output.
constexpr unsigned kLiteralCodes = 510;  // 256 literals, lengths 3..256
constexpr unsigned kLiteralCountBits = 9;
constexpr unsigned kLengthCodes = 19;  // code lengths 0..16 and 3 runs
constexpr unsigned kLengthCountBits = 5;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kBlockCountBits = 16;
constexpr std::uint32_t kEmptyBlock = 1u << 16;  // a count of 0

class LzhBlocks {
 public:
  LzhBlocks(Bytes packed, const LzhParameters& p) : bits_(packed), p_(p) {}

  bool Run(BoundedOutput& out, std::size_t size) {
    while (out.Size() < size) {
      if (left_ == 0) {
        left_ = bits_.Get(kBlockCountBits);
        // Left at 0, the count would wrap at the decrement below.
        if (left_ == 0) left_ = kEmptyBlock;
        if (!ReadLengthCode(kLengthCodes, kLengthCountBits, 3) ||
            !ReadLiteralCode() ||
            !ReadLengthCode(p_.distance_codes, p_.distance_bits, -1)) {
          return false;
        }
      }
      --left_;
      const int c = literals_.Decode(bits_);
      if (c < 0 || bits_.Overrun()) return false;
      if (c < 256) {
        if (!out.Put(static_cast<std::uint8_t>(c))) return false;
        continue;
      }
      // Symbol 256 gives length 3 and symbol 509, the highest, gives 256.
      const std::size_t length = static_cast<std::size_t>(c) - 256 + kMinMatch;
      int d = distances_.Decode(bits_);
      if (d < 0) return false;
      std::size_t distance = static_cast<std::size_t>(d);
      // Values 0 and 1 are the distance itself; a larger one tells how many bits follow a leading
      // 1. With d = 5, extra is 4 and the distance is 16 plus 4 bits, so 16 to 31.
      if (d > 1) {
        const unsigned extra = static_cast<unsigned>(d - 1);
        distance = (std::size_t{1} << extra) + bits_.Get(extra);
      }
      if (bits_.Overrun() || !out.Copy(distance, length)) return false;
    }
    return true;
  }

 private:
  // The code for code lengths (`special` >= 0: a 2-bit run of zeros after
  // that many lengths), or the distance code.
  bool ReadLengthCode(unsigned count, unsigned count_bits, int special) {
    CanonicalCode& code = special >= 0 ? lengths_ : distances_;
    const std::uint32_t n = bits_.Get(count_bits);
    if (n == 0) {
      const std::uint32_t only = bits_.Get(count_bits);
      if (only >= count) return false;
      code.Single(static_cast<std::uint16_t>(only));
      return true;
    }
    if (n > count) return false;
    // `count` bounds both n and the run of zeros, so it must not pass 32.
    std::array<std::uint8_t, 32> len{};
    std::uint32_t i = 0;
    while (i < n) {
      std::uint32_t c = bits_.Peek(3);
      // A 7 (111) goes on in unary: each further 1 bit adds one, and a 0 ends it. The mask starts
      // at the fourth of the 16 bits peeked. So 11110 gives 8 and takes 8 - 3 = 5 bits.
      if (c == 7) {
        std::uint32_t mask = 1u << 12;
        while ((bits_.Peek(16) & mask) != 0 && c < 17) {
          mask >>= 1;
          ++c;
        }
        if (c >= 17) return false;
        bits_.Skip(c - 3);
      } else {
        bits_.Skip(3);
      }
      len[i++] = static_cast<std::uint8_t>(c);
      if (static_cast<int>(i) == special) {
        std::uint32_t zeros = bits_.Get(2);
        while (zeros-- > 0 && i < count) len[i++] = 0;
      }
    }
    if (bits_.Overrun()) return false;
    return code.Build(std::span(len).first(count));
  }

  bool ReadLiteralCode() {
    const std::uint32_t n = bits_.Get(kLiteralCountBits);
    if (n == 0) {
      const std::uint32_t only = bits_.Get(kLiteralCountBits);
      if (only >= kLiteralCodes) return false;
      literals_.Single(static_cast<std::uint16_t>(only));
      return true;
    }
    if (n > kLiteralCodes) return false;
    std::array<std::uint8_t, kLiteralCodes> len{};
    std::uint32_t i = 0;
    while (i < n) {
      const int c = lengths_.Decode(bits_);
      if (c < 0 || bits_.Overrun()) return false;
      if (c > 2) {
        len[i++] = static_cast<std::uint8_t>(c - 2);
        continue;
      }
      std::uint32_t zeros = c == 0   ? 1
                            : c == 1 ? bits_.Get(4) + 3
                                     : bits_.Get(kLiteralCountBits) + 20;
      // Symbols 0, 1 and 2 give runs of 1, 3 to 18 and 20 to 531 zeros; the longest would pass the
      // end of the table.
      if (zeros > n - i) return false;
      while (zeros-- > 0) len[i++] = 0;
    }
    return literals_.Build(len);
  }

  MsbBits bits_;
  LzhParameters p_;
  std::uint32_t left_ = 0;
  CanonicalCode lengths_, literals_, distances_;
};

}  // namespace

bool DecodeLzh(Bytes packed, const LzhParameters& parameters, std::size_t size,
               std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(size);
  BoundedOutput sink(out, size);
  LzhBlocks blocks(packed, parameters);
  return blocks.Run(sink, size);
}

}  // namespace velk::containers
