// Attributes and time stamps of the host file service: read-only as the
// owner's write permission, never changed through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/posix/posix_files.h"
#include "host/posix/posix_files_detail.h"
#include "host/posix/posix_time.h"
#include "host/posix/unique_fd.h"

namespace velk::posix {

using namespace files_detail;

timespec PosixFiles::StampTime(const OpenFile& file) {
  return HostTimeFor(*file.stamp, file.read_stamp, file.stamp_source);
}

void PosixFiles::ApplyStamp(OpenFile& file) {
  if (!file.stamp.has_value()) return;
  const timespec t = StampTime(file);
  const timespec times[2] = {t, t};
  (void)::futimens(file.fd.Get(), times);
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
  const UniqueFd fd(
      ::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    return;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    return;
  }
  dos_error_ = 0;
  if (S_ISDIR(st.st_mode)) {
    return;  // the walk never depends on a directory's read-only bit
  }
  if (!S_ISREG(st.st_mode)) {
    dos_error_ = kErrAccessDenied;
    return;
  }
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const mode_t now = st.st_mode & 07777;
  const bool writable = (now & S_IWUSR) != 0;
  // A file held open for a check is not changed to clear its read-only
  // state: a replacement takes the mode as it is, and a change in place
  // lifts it for as long as it writes.
  if (const std::vector<OpenFile*> checks = ChecksOf(st.st_dev, st.st_ino);
      !checks.empty() && !writable) {
    for (OpenFile* check : checks) check->check.lift_deferred = !read_only;
    return;
  }
  mode_t wanted = now;
  if (read_only && writable) {
    wanted = saved_modes_.Find(key).value_or(now & ~mode_t{0222});
  } else if (!read_only && !writable) {
    wanted = now | S_IWUSR;
  }
  if (wanted != now) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd.Get());
    int rc = ::fchmodat(AT_FDCWD, proc_path, wanted, 0);
    if (rc != 0 && errno == ENOENT) {
      // No /proc: open the same file for reading and change it through that.
      const UniqueFd rfd(
          ::openat(dir_fd, name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat again {};
      rc = -1;
      if (rfd.Valid() && ::fstat(rfd.Get(), &again) == 0 &&
          again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
        rc = ::fchmod(rfd.Get(), wanted);
      }
    }
    if (rc != 0) {
      dos_error_ = HostError(errno, HostOperation::kWrite);
    } else if (read_only) {
      saved_modes_.Forget(key);
    } else {
      saved_modes_.Save(key, now);
    }
  } else if (read_only) {
    saved_modes_.Forget(key);
  }
}

PackedTime PosixFiles::GetTimeStamp(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    dos_error_ = kErrInvalidHandle;
    return {};
  }
  dos_error_ = 0;
  if (file->stamp.has_value()) return *file->stamp;
  if (file->window.content) {
    // The status the check was answered with: the file itself, should it
    // be opened later, must still have it.
    file->read_stamp = PackHostTime(file->window.content->st.st_mtim.tv_sec);
    file->stamp_source = file->window.content->st.st_mtim;
    return *file->read_stamp;
  }
  struct stat st {};
  if (::fstat(file->fd.Get(), &st) != 0) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    return {};
  }
  // Kept with the exact time, so that setting the same stamp (or the
  // same with the virus's mark taken off) keeps what a DOS stamp cannot
  // hold.
  file->read_stamp = PackHostTime(st.st_mtim.tv_sec);
  file->stamp_source = st.st_mtim;
  return *file->read_stamp;
}

void PosixFiles::SetTimeStamp(FileHandle handle, PackedTime stamp) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    dos_error_ = kErrInvalidHandle;
    return;
  }
  if (file->WritesRefused()) {
    dos_error_ = kErrAccessDenied;
    return;
  }
  if (!file->repair.repairing && !OpenCheckedToWrite(*file)) {
    dos_error_ = IoResult();
    return;
  }
  dos_error_ = 0;
  file->stamp = stamp;
  // Set now as well, so the stamp shows before the close; the close sets
  // it again, after whatever the kernel did at the last write.
  if (!file->repair.repairing) {
    const timespec t = StampTime(*file);
    const timespec times[2] = {t, t};
    if (::futimens(file->fd.Get(), times) != 0) {
      dos_error_ = HostError(errno, HostOperation::kWrite);
    }
  }
}

}  // namespace velk::posix
