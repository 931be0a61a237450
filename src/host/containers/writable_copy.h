// The private copies that a change to a member is written into: a member
// held in memory (a floppy image inside an archive), or a copy of a disk
// image in a file beside it, through its descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/containers/member_change.h"

namespace velk::containers {

class HeldBytesCopy final : public WritableSource {
 public:
  explicit HeldBytesCopy(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override;
  [[nodiscard]] bool WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) override;

 private:
  std::vector<std::uint8_t>& bytes_;
};

// A file of `size` bytes open for reading and writing as `fd` (the
// caller's).
class FileCopy final : public WritableSource {
 public:
  FileCopy(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  [[nodiscard]] std::uint64_t Size() const override { return size_; }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override;
  [[nodiscard]] bool WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace velk::containers
