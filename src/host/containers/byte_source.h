// Random-access bytes of a container: a host file read through its
// descriptor, a member held in memory, or a slice of either (a partition
// of a disk image). Reads never fault: a file cut short during the scan
// gives short reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velk::containers {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  // Copies up to out.size() bytes from `offset`; the count copied, short
  // at the end; -1 when the read failed.
  [[nodiscard]] virtual std::int64_t ReadAt(std::uint64_t offset,
                                            std::span<std::uint8_t> out) = 0;
  // Reads exactly out.size() bytes; false on a failure or a short read.
  [[nodiscard]] bool ReadExactly(std::uint64_t offset,
                                 std::span<std::uint8_t> out);
};

// A file through a descriptor that the caller owns, with pread.
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  [[nodiscard]] std::uint64_t Size() const override { return size_; }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override;

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// `length` bytes of another source from `offset`, cut at its end.
class SliceSource final : public ByteSource {
 public:
  SliceSource(ByteSource& base, std::uint64_t offset, std::uint64_t length);
  [[nodiscard]] std::uint64_t Size() const override { return length_; }
  [[nodiscard]] std::int64_t ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) override;

 private:
  ByteSource& base_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace velk::containers
