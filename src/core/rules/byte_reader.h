// A bounds-checked, read-only view of bytes that were really read from a
// file. Every access says whether it stayed inside the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velk {

// A value read through a ByteReader, or nothing when it lay out of bounds.
template <typename T>
struct Bounded {
  T value{};
  bool ok = false;
  [[nodiscard]] constexpr explicit operator bool() const { return ok; }
};

class ByteReader {
 public:
  constexpr ByteReader() = default;
  constexpr explicit ByteReader(std::span<const std::uint8_t> bytes)
      : bytes_(bytes) {}

  [[nodiscard]] constexpr std::size_t Size() const { return bytes_.size(); }
  [[nodiscard]] constexpr std::span<const std::uint8_t> Bytes() const {
    return bytes_;
  }

  // True when the n bytes from `off` lie inside the view. Tested in this
  // order so that neither sum can overflow.
  [[nodiscard]] constexpr bool Holds(std::size_t off, std::size_t n) const {
    return !(off > bytes_.size() || n > bytes_.size() - off);
  }

  [[nodiscard]] constexpr Bounded<std::uint8_t> U8(std::size_t off) const {
    if (!Holds(off, 1)) return {};
    return {bytes_[off], true};
  }

  // Little-endian, decoded byte by byte.
  [[nodiscard]] constexpr Bounded<std::uint16_t> U16Le(std::size_t off) const {
    if (!Holds(off, 2)) return {};
    return {static_cast<std::uint16_t>(bytes_[off] | (bytes_[off + 1] << 8)),
            true};
  }

  // The n bytes from `off`; an empty reader and ok false when they do not
  // all lie inside the view.
  [[nodiscard]] constexpr Bounded<ByteReader> Slice(std::size_t off,
                                                    std::size_t n) const {
    if (!Holds(off, n)) return {};
    return {ByteReader(bytes_.subspan(off, n)), true};
  }

  // Everything from `off` on (empty when `off` is past the end).
  [[nodiscard]] constexpr ByteReader From(std::size_t off) const {
    if (off > bytes_.size()) return ByteReader();
    return ByteReader(bytes_.subspan(off));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace velk
