// Attributes and time stamps of the host file service: read-only as the
// owner's write permission, never changed through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/posix_files.h"
#include "platform/posix/posix_files_detail.h"
#include "platform/posix/posix_time.h"

namespace velk::posix {

using namespace files_detail;

timespec PosixFiles::StampTime(const OpenFile& file) {
  return HostTimeOf(*file.stamp, file.opened_mtime);
}

void PosixFiles::ApplyStamp(OpenFile& file) {
  if (!file.stamp.has_value()) return;
  const timespec t = StampTime(file);
  const timespec times[2] = {t, t};
  (void)::futimens(file.fd, times);
}

// ---- attributes and time stamps --------------------------------------------

std::uint16_t PosixFiles::GetAttributes(const PathText& path) {
  Parent parent;
  ResolveParent(View(path), parent);
  if (parent.error != 0) {
    dos_error_ = HostError(parent.error, HostOperation::kOther);
    return 0;
  }
  struct stat st {};
  if (::fstatat(parent.fd, parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
      0) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    return 0;
  }
  if (S_ISLNK(st.st_mode)) {
    dos_error_ = kErrAccessDenied;
    return 0;
  }
  dos_error_ = 0;
  return HostAttributes(st, parent.name);
}

void PosixFiles::SetAttributes(const PathText& path, std::uint16_t attr) {
  Parent parent;
  ResolveParent(View(path), parent);
  if (parent.error != 0) {
    dos_error_ = HostError(parent.error, HostOperation::kOther);
    return;
  }
  // Hidden, system and archive have no host counterpart; only read-only
  // is carried out.
  ChangeMode(parent.fd, parent.name, (attr & kAttrReadOnly) != 0);
}

void PosixFiles::ChangeMode(int dir_fd, const std::string& name,
                            bool read_only) {
  // A path-only descriptor: no permission needed, no device opened, and
  // with O_NOFOLLOW a link is seen as a link, never followed.
  const int fd =
      ::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    ::close(fd);
    return;
  }
  dos_error_ = 0;
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return;  // the walk never depends on a directory's read-only bit
  }
  if (!S_ISREG(st.st_mode)) {
    dos_error_ = kErrAccessDenied;
    ::close(fd);
    return;
  }
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const mode_t now = st.st_mode & 07777;
  const bool writable = (now & S_IWUSR) != 0;
  mode_t wanted = now;
  if (read_only && writable) {
    const auto it = saved_modes_.find(key);
    wanted = it != saved_modes_.end() ? it->second : (now & ~mode_t{0222});
  } else if (!read_only && !writable) {
    wanted = now | S_IWUSR;
  }
  if (wanted != now) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    int rc = ::fchmodat(AT_FDCWD, proc_path, wanted, 0);
    if (rc != 0 && errno == ENOENT) {
      // No /proc: open the same file for reading and change it through that.
      const int rfd =
          ::openat(dir_fd, name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat again {};
      rc = -1;
      if (rfd >= 0 && ::fstat(rfd, &again) == 0 && again.st_dev == st.st_dev &&
          again.st_ino == st.st_ino) {
        rc = ::fchmod(rfd, wanted);
      }
      if (rfd >= 0) ::close(rfd);
    }
    if (rc != 0) {
      dos_error_ = HostError(errno, HostOperation::kWrite);
    } else if (read_only) {
      saved_modes_.erase(key);
    } else if (saved_modes_.find(key) == saved_modes_.end()) {
      saved_modes_[key] = now;
    }
  }
  ::close(fd);
}

PackedTime PosixFiles::GetTimeStamp(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    dos_error_ = kErrInvalidHandle;
    return {};
  }
  dos_error_ = 0;
  if (file->stamp.has_value()) return *file->stamp;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    return {};
  }
  return PackHostTime(st.st_mtim.tv_sec);
}

void PosixFiles::SetTimeStamp(FileHandle handle, PackedTime stamp) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    dos_error_ = kErrInvalidHandle;
    return;
  }
  dos_error_ = 0;
  file->stamp = stamp;
  // Set now as well, so the stamp shows before the close; the close sets
  // it again, after whatever the kernel did at the last write.
  if (!file->repairing) {
    const timespec t = StampTime(*file);
    const timespec times[2] = {t, t};
    if (::futimens(file->fd, times) != 0) {
      dos_error_ = HostError(errno, HostOperation::kWrite);
    }
  }
}

}  // namespace velk::posix
