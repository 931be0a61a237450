// Writable sources over memory, a descriptor and a slice.
#include "host/containers/writable_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velk::containers {

std::int64_t MemoryWritable::ReadAt(std::uint64_t offset,
                                    std::span<std::uint8_t> out) {
  MemorySource view(bytes_);
  return view.ReadAt(offset, out);
}

bool MemoryWritable::WriteAt(std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) {
  if (!FitsIn(bytes_.size(), offset, bytes.size())) return false;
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
    : base_(base), offset_(offset), length_(0) {
  const std::uint64_t size = base.Size();
  if (offset < size) length_ = std::min(length, size - offset);
}

std::int64_t WritableSlice::ReadAt(std::uint64_t offset,
                                   std::span<std::uint8_t> out) {
  if (offset >= length_) return 0;
  const std::uint64_t room = length_ - offset;
  if (out.size() > room) out = out.first(static_cast<std::size_t>(room));
  return base_.ReadAt(offset_ + offset, out);
}

bool WritableSlice::WriteAt(std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) {
  if (!FitsIn(length_, offset, bytes.size())) return false;
  return base_.WriteAt(offset_ + offset, bytes);
}

}  // namespace velk::containers
