// Host error numbers as DOS error codes: the one place where an errno
// becomes the code that a file operation leaves pending.
#pragma once

#include <cstdint>

namespace velk::posix {

// What the failing call was doing; a read-only file system is an error of
// the medium only for an operation that writes.
enum class HostOperation { kOpen, kRead, kWrite, kDirectory, kOther };

[[nodiscard]] std::uint16_t DosErrorFromErrno(int error, HostOperation op);

// DOS keeps one error code for the last attribute, time-stamp, find or run
// operation. On the host the files leave it and so does the system's Exec,
// so both are handed this one cell.
struct DosErrorCell {
  std::uint16_t code = 0;
};

}  // namespace velk::posix
