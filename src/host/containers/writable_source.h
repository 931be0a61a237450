// Writable bytes for a change to a container: a copy held in memory, a
// file through its descriptor, and a slice of either (a partition of a
// disk image). None grows: a write must lie inside Size().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/containers/member_change.h"

namespace velk::containers {

// A vector that the caller owns; its size stays as it was.
class MemoryWritable final : public WritableSource {
 public:
  explicit MemoryWritable(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override;
  [[nodiscard]] bool WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) override;

 private:
  std::vector<std::uint8_t>& bytes_;
};

// A file through a descriptor that the caller owns (opened for reading
// and writing), with pread and pwrite; `size` is what it holds.
class FdWritable final : public WritableSource {
 public:
  FdWritable(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  [[nodiscard]] std::uint64_t Size() const override { return size_; }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override;
  [[nodiscard]] bool WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  std::uint64_t size_;
};

// `length` bytes of another writable from `offset`, cut at its end.
class WritableSlice final : public WritableSource {
 public:
  WritableSlice(WritableSource& base, std::uint64_t offset,
                std::uint64_t length);
  [[nodiscard]] std::uint64_t Size() const override { return reads_.Size(); }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override {
    return reads_.ReadAt(offset, out);
  }
  [[nodiscard]] bool WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) override;

 private:
  WritableSource& base_;
  std::uint64_t offset_;
  SliceSource reads_;  // the same bytes, cut as a read of them is
};

// Whether `count` bytes at `offset` lie inside `size` (overflow-safe).
[[nodiscard]] constexpr bool FitsIn(std::uint64_t size, std::uint64_t offset,
                                    std::uint64_t count) {
  return offset <= size && count <= size - offset;
}

}  // namespace velk::containers
