// Byte sources over a descriptor, memory and a slice.
#include "host/containers/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velk::containers {

bool ByteSource::ReadExactly(std::uint64_t offset,
                             std::span<std::uint8_t> out) {
  // The sign is tested before the cast, as -1 would otherwise turn into a huge unsigned count. An
  // empty `out` succeeds even past the end, where ReadAt gives 0.
  const std::int64_t got = ReadAt(offset, out);
  return got >= 0 && static_cast<std::uint64_t>(got) == out.size();
}

std::int64_t FdSource::ReadAt(std::uint64_t offset,
                              std::span<std::uint8_t> out) {
  if (offset >= size_) return 0;
  // Cannot wrap, since `offset` is below `size_` here. With size 100, offset 90 and room for 64
  // bytes, `want` becomes 10.
  const std::uint64_t room = size_ - offset;
  std::size_t want = out.size() < room ? out.size() : room;
  std::size_t done = 0;
  // pread may give fewer bytes than asked, so the loop goes on from `done`. An error after some
  // bytes still gives -1, and the partial count is lost.
  while (done < want) {
    const ssize_t got = ::pread(fd_, out.data() + done, want - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;  // the file was cut short since it was measured
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t MemorySource::ReadAt(std::uint64_t offset,
                                  std::span<std::uint8_t> out) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t start = static_cast<std::size_t>(offset);
  const std::size_t n = std::min(out.size(), bytes_.size() - start);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + start, n);
  return static_cast<std::int64_t>(n);
}

SliceSource::SliceSource(ByteSource& base, std::uint64_t offset,
                         std::uint64_t length)
    : base_(base), offset_(offset), length_(0) {
  // Comparing with `size - offset` avoids the overflow that `offset + length` could bring. A base
  // of 1000 bytes, offset 900 and length 200 gives 100; an offset at or past the end leaves 0.
  const std::uint64_t size = base.Size();
  if (offset < size) length_ = std::min(length, size - offset);
}

std::int64_t SliceSource::ReadAt(std::uint64_t offset,
                                 std::span<std::uint8_t> out) {
  if (offset >= length_) return 0;
  const std::uint64_t room = length_ - offset;
  if (out.size() > room) out = out.first(static_cast<std::size_t>(room));
  return base_.ReadAt(offset_ + offset, out);
}

}  // namespace velk::containers
