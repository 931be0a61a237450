// Host error numbers as DOS error codes: the one place where an errno
// becomes the code that a file operation leaves pending.
#pragma once

#include <cstdint>

namespace velk::posix {

// What the failing call was doing; a read-only file system is an error of
// the medium only for an operation that writes.
enum class HostOperation { kOpen, kRead, kWrite, kDirectory, kOther };

[[nodiscard]] std::uint16_t DosErrorFromErrno(int error, HostOperation op);

}  // namespace velk::posix
