// Fixed-capacity counted texts: the only string type of the core.
// A text never allocates; an operation that would pass its limit cuts it,
// as a DOS counted string does. Lengths count characters (see encoding.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/platform/encoding.h"

namespace velk {

// MaxChars characters, stored in at most MaxBytes bytes.
template <std::size_t MaxChars, std::size_t MaxBytes>
class BasicText {
 public:
  static constexpr std::size_t kMaxChars = MaxChars;
  static constexpr std::size_t kMaxBytes = MaxBytes;

  // Only the bytes below the length are ever written or read, so a text
  // is not cleared to its capacity (4 KB for a host path) when it is made,
  // nor copied past its length.
  constexpr BasicText() {}
  constexpr BasicText(const BasicText& other) { CopyFrom(other); }
  constexpr BasicText& operator=(const BasicText& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }

  // From a NUL-terminated literal or buffer.
  constexpr BasicText(const char* text) {
    Append(text);
  }  // NOLINT: implicit by design

  template <std::size_t C, std::size_t B>
  constexpr explicit BasicText(const BasicText<C, B>& other) {
    Append(other);
  }

  static constexpr BasicText FromBytes(std::span<const char> bytes) {
    BasicText t;
    t.AppendBytes(bytes);
    return t;
  }

  [[nodiscard]] constexpr std::size_t ByteSize() const { return size_; }
  [[nodiscard]] constexpr bool Empty() const { return size_ == 0; }
  [[nodiscard]] constexpr std::span<const char> Bytes() const {
    return {bytes_.data(), size_};
  }
  [[nodiscard]] constexpr const char* Data() const { return bytes_.data(); }

  // Number of characters (code points on the host; one a byte on DOS).
  [[nodiscard]] constexpr std::size_t Length() const { return chars_; }

  // Byte offset of character index `index` (ByteSize() when past the end).
  [[nodiscard]] constexpr std::size_t ByteOffsetOf(std::size_t index) const {
    // A text of one-byte characters (ASCII, every DOS text) needs no decoding.
    if (chars_ == size_) return index < size_ ? index : size_;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index && offset < size_; ++i) {
      offset += DecodeChar(Bytes(), offset).length;
    }
    return offset;
  }

  // Character at index (0-based); code 0 when out of range.
  [[nodiscard]] constexpr DecodedChar CharAt(std::size_t index) const {
    const std::size_t offset = ByteOffsetOf(index);
    if (offset >= size_) return DecodedChar{0, 0};
    return DecodeChar(Bytes(), offset);
  }

  // The first `count` characters.
  [[nodiscard]] constexpr BasicText Left(std::size_t count) const {
    return Mid(0, count);
  }

  // `count` characters from 0-based character index `start`.
  [[nodiscard]] constexpr BasicText Mid(std::size_t start,
                                        std::size_t count) const {
    const std::size_t from = ByteOffsetOf(start);
    std::size_t to = from;
    for (std::size_t i = 0; i < count && to < size_; ++i) {
      to += DecodeChar(Bytes(), to).length;
    }
    return FromBytes(std::span<const char>(bytes_.data() + from, to - from));
  }

  // Appends bytes, character by character, until a limit would be passed.
  constexpr BasicText& AppendBytes(std::span<const char> bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      offset = AppendOneByteRun(bytes, offset);
      if (offset >= bytes.size()) break;
      const DecodedChar c = DecodeChar(bytes, offset);
      if (chars_ >= MaxChars || size_ + c.length > MaxBytes) break;
      for (std::size_t i = 0; i < c.length; ++i) {
        bytes_[size_++] = bytes[offset + i];
      }
      ++chars_;
      offset += c.length;
    }
    return *this;
  }

  constexpr BasicText& Append(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return AppendBytes(std::span<const char>(text, n));
  }

  template <std::size_t C, std::size_t B>
  constexpr BasicText& Append(const BasicText<C, B>& other) {
    // A text whose characters are known and that fits whole is copied as
    // it is; otherwise it is cut character by character.
    const auto bytes = other.Bytes();
    if (chars_ + other.Length() > MaxChars || bytes.size() > MaxBytes - size_) {
      return AppendBytes(bytes);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[size_ + i] = bytes[i];
    size_ += bytes.size();
    chars_ += other.Length();
    return *this;
  }

  // One byte as one character (ASCII, or a raw byte of the platform code).
  constexpr BasicText& AppendByte(char byte) {
    return AppendBytes(std::span<const char>(&byte, 1));
  }

  constexpr void Clear() { size_ = chars_ = 0; }

  // Cuts to at most `count` characters.
  constexpr void Truncate(std::size_t count) {
    if (count >= chars_) return;
    size_ = ByteOffsetOf(count);
    chars_ = count;
  }

  // Byte at byte offset, 0 when out of range.
  [[nodiscard]] constexpr char ByteAt(std::size_t offset) const {
    return offset < size_ ? bytes_[offset] : '\0';
  }

  // Character index of the first occurrence of `needle` at a character
  // position >= from, or -1.
  template <std::size_t C, std::size_t B>
  [[nodiscard]] constexpr long Find(const BasicText<C, B>& needle,
                                    std::size_t from = 0) const {
    const auto n = needle.Bytes();
    std::size_t offset = ByteOffsetOf(from);
    for (std::size_t index = from; offset + n.size() <= size_; ++index) {
      bool equal = true;
      for (std::size_t i = 0; i < n.size() && equal; ++i) {
        equal = bytes_[offset + i] == n[i];
      }
      if (equal) return static_cast<long>(index);
      if (offset >= size_) break;
      offset += DecodeChar(Bytes(), offset).length;
    }
    return -1;
  }
  [[nodiscard]] constexpr long Find(const char* needle,
                                    std::size_t from = 0) const {
    return Find(BasicText<MaxChars, MaxBytes>(needle), from);
  }

  template <std::size_t C, std::size_t B>
  [[nodiscard]] constexpr bool operator==(const BasicText<C, B>& other) const {
    if (size_ != other.ByteSize()) return false;
    for (std::size_t i = 0; i < size_; ++i) {
      if (bytes_[i] != other.Bytes()[i]) return false;
    }
    return true;
  }
  [[nodiscard]] constexpr bool operator==(const char* other) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (other[i] == '\0' || other[i] != bytes_[i]) return false;
    }
    return other[size_] == '\0';
  }

 private:
  // Copies the run of one-byte characters (ASCII; every byte on DOS) at
  // `offset` as far as there is room, without decoding each; returns the
  // offset after it. Names and paths are mostly such runs.
  constexpr std::size_t AppendOneByteRun(std::span<const char> bytes,
                                         std::size_t offset) {
    const std::size_t char_room = MaxChars - chars_;
    const std::size_t byte_room = MaxBytes - size_;
    const std::size_t room = char_room < byte_room ? char_room : byte_room;
    const std::size_t end =
        bytes.size() - offset < room ? bytes.size() : offset + room;
    // Locals, not the members: a store of a char may alias them.
    std::size_t at = size_;
    std::size_t i = offset;
    for (; i < end; ++i) {
      const char byte = bytes[i];
#if !defined(VELK_TARGET_DOS)
      if (static_cast<unsigned char>(byte) >= 0x80) break;
#endif
      bytes_[at++] = byte;
    }
    size_ = at;
    chars_ += i - offset;
    return i;
  }

  constexpr void CopyFrom(const BasicText& other) {
    for (std::size_t i = 0; i < other.size_; ++i) bytes_[i] = other.bytes_[i];
    size_ = other.size_;
    chars_ = other.chars_;
  }

  std::array<char, MaxBytes> bytes_;
  std::size_t size_ = 0;
  std::size_t chars_ = 0;
};

template <std::size_t C, std::size_t B, typename T>
constexpr BasicText<C, B> operator+(BasicText<C, B> left, const T& right) {
  left.Append(right);
  return left;
}

// The text of every message, name and number: 255 characters.
using ShortText = BasicText<255, 255 * kMaxCharBytes>;

// A path as it reaches the platform's file services.
using PathText = BasicText<kPathCapacity, kPathCapacity>;

}  // namespace velk
