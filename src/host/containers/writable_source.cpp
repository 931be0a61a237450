// Writable sources over memory, a descriptor and a slice.
#include "host/containers/writable_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::containers {

// Reads and writes in place over a vector, a descriptor or a slice of another writable. Reads are
// handed to a read-only source over the same bytes, built for each call here and in FdWritable but
// kept as a member by the slice. Writes must first pass FitsIn, so one that would cross the end is
// refused whole.
std::int64_t MemoryWritable::ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) {
  MemorySource view(bytes_);
  return view.ReadAt(offset, out);
}

bool MemoryWritable::WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) {
  if (!FitsIn(bytes_.size(), offset, bytes.size())) return false;
  // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
  if (!bytes.empty()) {
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  }
  return true;
}

std::int64_t FdWritable::ReadAt(std::uint64_t offset,
                                std::span<std::uint8_t> out) {
  FdSource view(fd_, size_);
  return view.ReadAt(offset, out);
}

bool FdWritable::WriteAt(std::uint64_t offset,
                         std::span<const std::uint8_t> bytes) {
  if (!FitsIn(size_, offset, bytes.size())) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

WritableSlice::WritableSlice(WritableSource& base, std::uint64_t offset,
                             std::uint64_t length)
    : base_(base), offset_(offset), reads_(base, offset, length) {}

bool WritableSlice::WriteAt(std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) {
  // Checked against the slice's own size, since base_ would accept a write running on into its
  // neighbour. With offset_ 512, offset 10 lands at 522 in base_.
  if (!FitsIn(reads_.Size(), offset, bytes.size())) return false;
  return base_.WriteAt(offset_ + offset, bytes);
}

}  // namespace velk::containers
