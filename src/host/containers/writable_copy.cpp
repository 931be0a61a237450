// The private copies that a change to a member is written into.
#include "host/containers/writable_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velk::containers {
namespace {

// Reads and overwrites bytes at an offset, in a vector or through a file descriptor, and keeps the
// size fixed. A read is cut at the end and returns the count it got; a write that does not fit
// whole is refused before a byte moves. The range test subtracts instead of adding, so a huge
// offset cannot wrap round: with size 10 and offset 8, a length of 2 fits and 3 does not.
bool Inside(std::uint64_t offset, std::size_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

std::int64_t HeldBytesCopy::ReadAt(std::uint64_t offset,
                                   std::span<std::uint8_t> out) {
  if (offset >= bytes_.size()) return 0;
  const auto start = static_cast<std::size_t>(offset);
  const std::size_t n = std::min(out.size(), bytes_.size() - start);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start), n,
              out.begin());
  return static_cast<std::int64_t>(n);
}

bool HeldBytesCopy::WriteAt(std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) {
  if (!Inside(offset, bytes.size(), bytes_.size())) return false;
  std::copy(bytes.begin(), bytes.end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

std::int64_t FileCopy::ReadAt(std::uint64_t offset,
                              std::span<std::uint8_t> out) {
  if (offset >= size_) return 0;
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(out.size(), size_ - offset));
  std::size_t done = 0;
  while (done < want) {
    const ssize_t got = ::pread(fd_, out.data() + done, want - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // The file holds less than size_ says: the bytes read so far are returned as a short count,
    // not as an error.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool FileCopy::WriteAt(std::uint64_t offset,
                       std::span<const std::uint8_t> bytes) {
  if (!Inside(offset, bytes.size(), size_)) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop could spin without progress. Bytes written by
    // earlier rounds stay in the file.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace velk::containers
