// Host error numbers as DOS error codes.
#include "host/posix/posix_errors.h"

#include <cerrno>

#include "core/platform/dos_types.h"

namespace velk::posix {
namespace {
constexpr std::uint16_t kErrWriteFault = 160;
constexpr std::uint16_t kErrReadFault = 161;
}  // namespace

std::uint16_t DosErrorFromErrno(int error, HostOperation op) {
  switch (error) {
    case ENOENT:
      return op == HostOperation::kDirectory ? kErrPathNotFound
                                             : kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EBADF:
      return kErrInvalidHandle;
    case EEXIST:
      return kErrFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return op == HostOperation::kRead ? kErrDiskRead : kErrDiskWrite;
    // Errors of the medium: the codes that a failed critical error leaves.
    case EROFS:
      return op == HostOperation::kRead ? kErrAccessDenied : kErrWriteProtect;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kErrNotReady;
    case EIO:
      // What DOS leaves after a failed read fault (11) or write fault (10).
      if (op == HostOperation::kRead) return kErrReadFault;
      if (op == HostOperation::kWrite) return kErrWriteFault;
      return kErrDeviceFault;
    default:
      // EACCES, EPERM, EISDIR, ELOOP, ETXTBSY, EBUSY and anything unforeseen:
      // the operation is refused.
      return kErrAccessDenied;
  }
}

}  // namespace velk::posix
