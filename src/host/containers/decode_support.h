// What the decoders of the DOS-era formats share: bit readers over a
// bounded span (bits past the end read as zero and are counted, so a
// decoder can tell a stream cut short), an output bounded by the size the
// member declares, a canonical Huffman code, and a stream over a member
// decoded in memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/containers/member_visitor.h"

namespace velk::containers {

using Bytes = std::span<const std::uint8_t>;

inline std::uint32_t Le16At(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t Le32At(Bytes b, std::size_t at) {
  return Le16At(b, at) | Le16At(b, at + 2) << 16;
}

// The CRC-16 of ARC and ZOO (reflected, polynomial A001h, from 0).
inline std::uint16_t ArcCrc16(Bytes bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ b);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001
                                                      : crc >> 1);
    }
  }
  return crc;
}

// Bits taken from the top of each byte first (ARJ, LHA, Teledisk).
class MsbBits {
 public:
  explicit MsbBits(Bytes data) : data_(data) {}
  // The next `count` (at most 24) bits, not consumed.
  [[nodiscard]] std::uint32_t Peek(unsigned count) const {
    std::uint32_t window = 0;
    const std::size_t byte = bit_ / 8;
    for (std::size_t i = 0; i < 4; ++i) {
      window = window << 8 |
               (byte + i < data_.size() ? data_[byte + i] : std::uint32_t{0});
    }
    return (window << (bit_ % 8)) >> (32 - count);
  }
  void Skip(unsigned count) { bit_ += count; }
  std::uint32_t Get(unsigned count) {
    if (count == 0) return 0;
    const std::uint32_t v = Peek(count);
    Skip(count);
    return v;
  }
  // More bits were read than the data holds (beyond a little slack that
  // encoders leave at the end of a block).
  [[nodiscard]] bool Overrun() const { return bit_ > data_.size() * 8 + 32; }
  [[nodiscard]] bool AtEnd() const { return bit_ >= data_.size() * 8; }

 private:
  Bytes data_;
  std::size_t bit_ = 0;
};

// The decoded bytes of a member, never more than `limit`.
class BoundedOutput {
 public:
  BoundedOutput(std::vector<std::uint8_t>& out, std::size_t limit)
      : out_(out), limit_(limit) {}
  // False once the limit is passed: the data would decode to more than
  // the member declares.
  bool Put(std::uint8_t byte) {
    if (out_.size() >= limit_) return false;
    out_.push_back(byte);
    return true;
  }
  // Copies `length` bytes from `distance` + 1 back; false when that lies
  // before the start or past the limit.
  bool Copy(std::size_t distance, std::size_t length) {
    if (distance >= out_.size() || length > limit_ - out_.size()) return false;
    const std::size_t from = out_.size() - distance - 1;
    for (std::size_t i = 0; i < length; ++i) out_.push_back(out_[from + i]);
    return true;
  }
  [[nodiscard]] bool Full() const { return out_.size() >= limit_; }
  [[nodiscard]] std::size_t Size() const { return out_.size(); }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t limit_;
};

// A canonical Huffman code (shorter codes first, symbols in order within
// a length), decoded a bit at a time so no table sized by the input is
// built.
class CanonicalCode {
 public:
  static constexpr unsigned kMaxLength = 16;
  static constexpr std::size_t kMaxSymbols = 512;

  // False when a length passes kMaxLength, the lengths over-subscribe
  // the code, or none is set.
  bool Build(std::span<const std::uint8_t> lengths) {
    if (lengths.size() > kMaxSymbols) return false;
    counts_.fill(0);
    single_ = -1;
    for (const std::uint8_t length : lengths) {
      if (length > kMaxLength) return false;
      ++counts_[length];
    }
    counts_[0] = 0;
    std::int32_t left = 1;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
      left = left * 2 - counts_[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxLength + 2> offsets{};
    for (unsigned len = 1; len <= kMaxLength; ++len) {
      offsets[len + 1] =
          static_cast<std::uint16_t>(offsets[len] + counts_[len]);
    }
    if (offsets[kMaxLength + 1] == 0) return false;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) {
        symbols_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
      }
    }
    return true;
  }
  // A code of one symbol that takes no bits.
  void Single(std::uint16_t symbol) { single_ = symbol; }

  // The next symbol; -1 when the bits match no code.
  int Decode(MsbBits& bits) const {
    if (single_ >= 0) return single_;
    std::int32_t code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
      code |= static_cast<std::int32_t>(bits.Get(1));
      const std::int32_t count = counts_[len];
      if (code - first < count)
        return symbols_[static_cast<std::size_t>(index + code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<std::uint16_t, kMaxLength + 1> counts_{};
  std::array<std::uint16_t, kMaxSymbols> symbols_{};
  int single_ = -1;
};

// A member decoded in memory; after its bytes, `end` (kEnd, or the
// problem that cut the decoding short).
class HeldStream final : public MemberStream {
 public:
  HeldStream(Bytes bytes, StreamStatus end) : bytes_(bytes), end_(end) {}
  StreamStatus Read(std::span<std::uint8_t> out, std::size_t& got) override {
    if (at_ >= bytes_.size()) return end_;
    got = std::min(out.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), got,
                out.begin());
    at_ += got;
    return StreamStatus::kOk;
  }

 private:
  Bytes bytes_;
  StreamStatus end_;
  std::size_t at_ = 0;
};

// A member that is not decoded (`why`: encrypted, or a method read
// nowhere here): handed over as a file whose stream ends at once, so it
// counts as a member and is named.
inline Visit UnreadMember(MemberVisitor& visitor, const std::string& name,
                          std::uint64_t size, StreamStatus why) {
  HeldStream stream({}, why);
  return visitor.File({name, size, true}, stream);
}

}  // namespace velk::containers
