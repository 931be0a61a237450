// The host's files behind the DOS file services: names resolved below a
// directory descriptor, opens of regular files only, and the transfers.
#include "host/posix/posix_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/assert.h"
#include "core/rules/entry_point.h"
#include "host/posix/posix_check_open.h"
#include "host/posix/posix_files_detail.h"
#include "host/posix/posix_lock.h"
#include "host/posix/posix_repair.h"
#include "host/posix/unique_fd.h"

namespace velk::posix {

using namespace files_detail;

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

PosixFiles::Parent::~Parent() {
  if (owned && fd >= 0) ::close(fd);
}

PosixFiles::PosixFiles() : dos_error_(own_error_.code) {
  StartLockWaits();
  RaiseOpenFileLimit();
  directory_.OnOutOfDescriptors(&GiveBackDescriptors, this);
}

PosixFiles::PosixFiles(CriticalGate& gate, DosErrorCell& dos_error)
    : dos_error_(dos_error.code), critical_(&gate) {
  StartLockWaits();
  RaiseOpenFileLimit();
  directory_.OnOutOfDescriptors(&GiveBackDescriptors, this);
}

PosixFiles::~PosixFiles() {
  files_.clear();  // their descriptors first, before the rest goes
}

// ---- read-ahead
// ---------------------------------------------------------------

void PosixFiles::UseReadAhead(const ReadAheadConfig& config) {
  read_ahead_config_ = config;
}

void PosixFiles::DropReadAhead() {
  read_ahead_config_.threads = 0;  // none is started from now on
  listings_.StopReadingAhead();
  if (read_ahead_) read_ahead_->Stop();
}

bool PosixFiles::GiveBackDescriptors(void* files) {
  auto* self = static_cast<PosixFiles*>(files);
  return self->read_ahead_ && self->read_ahead_->GiveBackDescriptors();
}

template <typename Call>
int PosixFiles::TakeDescriptor(Call call) {
  int fd = call();
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) &&
      GiveBackDescriptors(this)) {
    fd = call();
  }
  return fd;
}

// A check of a file that the window read, answered from the window when a
// status call on its name shows it as it was read; otherwise (null) the
// file is opened. In a run that may repair or erase, the file itself is
// opened only for that (OpenChecked).
FileHandle PosixFiles::OpenFromWindow(const PathText& path, int access) {
  const std::string_view text = View(path);
  const std::size_t slash = text.rfind('/');
  const std::string_view dir = slash == std::string_view::npos
                                   ? std::string_view{}
                               : slash == 0 ? std::string_view("/")
                                            : text.substr(0, slash);
  const std::string_view name =
      slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (!dir.empty() && dir != directory_.Path()) return kNoFile;
  dev_t dev = 0;
  ino_t ino = 0;
  if (!directory_.Identity(dev, ino)) return kNoFile;
  WindowContentPtr content = listings_.TakeContent(dev, ino, name);
  if (!content) return kNoFile;
  // Read a moment ago, the bytes are the check; read longer ago, the file
  // must still be the one read. A run that writes always looks: a repair
  // of one link changes the bytes read ahead under another.
  std::string leaf(name);
  struct stat now {};
  if ((!checks_read_only_ ||
       !FreshEnough(*content, read_ahead_->Config().fresh_ns)) &&
      (::fstatat(directory_.Fd(), leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
           0 ||
       !SameFile(content->st, now))) {
    return kNoFile;
  }
  OpenFile file;
  file.name = std::move(leaf);
  file.access = access;
  file.checked = true;
  file.kept_read_only = checks_read_only_;
  file.window.dir_device = dev;
  file.window.dir_inode = ino;
  file.device = content->st.st_dev;
  file.inode = content->st.st_ino;
  file.opened_size = content->st.st_size;
  file.stamp_source = content->st.st_mtim;
  NoteCheck(path, content->st);
  file.window.content = std::move(content);
  return AddFile(std::move(file));
}

// The bytes were read under a shared lock; the lock is taken again, and
// the file must be unchanged since: the name still leads to it, with the
// same status to the nanosecond, and every byte the check was given is
// still there. kChanged otherwise (the file is to be looked at again),
// kBusy when a run of ours keeps it, kLockedElsewhere when another process
// holds a lock on it (the file is then open all the same, for reading),
// kFailed with the I/O result set.
StepResult PosixFiles::OpenChecked(OpenFile& file) {
  if (file.check.lock_refused) return StepResult::kLockedElsewhere;
  if (!file.window.content) return StepResult::kDone;
  if (file.kept_read_only) {
    io_result_ = kErrAccessDenied;
    return StepResult::kFailed;
  }
  dev_t dev = 0;
  ino_t ino = 0;
  if (!directory_.Identity(dev, ino) || dev != file.window.dir_device ||
      ino != file.window.dir_inode) {
    return StepResult::kChanged;
  }
  // What is no longer the file read (a device, a FIFO put in its place)
  // is never opened.
  struct stat named {};
  if (::fstatat(directory_.Fd(), file.name.c_str(), &named,
                AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(file.window.content->st, named)) {
    return StepResult::kChanged;
  }
  UniqueFd fd(TakeDescriptor([&] {
    return GuardedCall(critical_, HostOperation::kOpen, [&] {
      return OpenForCheck(directory_.Fd(), file.name.c_str(),
                          file.window.content->st.st_uid);
    });
  }));
  if (!fd.Valid()) {
    // Gone, or a link now: no longer the file that was read.
    if (errno == ENOENT || errno == ELOOP) return StepResult::kChanged;
    FailIo(errno, HostOperation::kOpen);
    return StepResult::kFailed;
  }
  const LockResult locked = TakeCheckLock(fd.Get(), directory_.Fd(), file.name);
  if (locked == LockResult::kBusy) {
    io_result_ = kErrLockViolation;
    return StepResult::kBusy;
  }
  struct stat now {};
  if (::fstat(fd.Get(), &now) != 0 || !SameFile(file.window.content->st, now) ||
      !StillHolds(fd.Get(), file)) {
    return StepResult::kChanged;
  }
  const int dir_fd = TakeDescriptor(
      [&] { return ::fcntl(directory_.Fd(), F_DUPFD_CLOEXEC, 0); });
  if (dir_fd < 0) {
    FailIo(errno, HostOperation::kOpen);
    return StepResult::kFailed;
  }
  file.fd.Reset(fd.Release());
  file.dir_fd.Reset(dir_fd);
  file.writable = false;
  file.opened_size = now.st_size;
  file.window.content.reset();
  file.check.lock_refused = locked == LockResult::kForeign;
  return file.check.lock_refused ? StepResult::kLockedElsewhere
                                 : StepResult::kDone;
}

bool PosixFiles::OpenCheckedToWrite(OpenFile& file) {
  const StepResult opened = OpenChecked(file);
  if (opened == StepResult::kDone) return true;
  if (io_result_ == 0) io_result_ = kErrAccessDenied;
  return false;
}

// Whether `fd` still holds the bytes of every read the check made.
bool PosixFiles::StillHolds(int fd, const OpenFile& file) {
  std::vector<std::uint8_t> now;
  for (const SeenRead& r : file.check.seen) {
    now.resize(r.length);
    bool failed = false;
    const std::size_t got = MoveAll(
        std::span(now),
        [&](std::uint8_t* p, std::size_t n) -> ssize_t {
          const auto at = static_cast<off_t>(
              r.offset + static_cast<std::size_t>(p - now.data()));
          return ::pread(fd, p, n, at);
        },
        failed);
    if (failed || got != r.length ||
        !std::ranges::equal(
            now,
            std::span(file.check.seen_bytes).subspan(r.kept_at, r.length))) {
      return false;
    }
  }
  return true;
}

PathRules PosixFiles::Rules() const {
  return PathRules{'/', false, false, kPathCapacity, 2, true};
}

std::uint16_t PosixFiles::IoResult() {
  const std::uint16_t r = io_result_;
  io_result_ = 0;
  return r;
}

std::uint16_t PosixFiles::HostError(int error, HostOperation op) {
  if (error == EMFILE || error == ENFILE) out_of_handles_ = true;
  return DosErrorFromErrno(error, op);
}

// ---- names and directories ------------------------------------------------

void PosixFiles::ResolveParent(std::string_view path, Parent& parent) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    parent.error = ENOENT;
    return;
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    parent.fd = directory_.Fd();
    parent.name = std::string(path);
  } else {
    const std::string_view dir =
        slash == 0 ? std::string_view("/") : path.substr(0, slash);
    parent.name = std::string(path.substr(slash + 1));
    if (dir == directory_.Path()) {
      parent.fd = directory_.Fd();
    } else {
      // A directory part the program built or the user typed: links in it
      // are followed; the last component never is.
      parent.fd = OpenDirectoryAt(AT_FDCWD, std::string(dir).c_str(), true);
      parent.owned = parent.fd >= 0;
      if (parent.fd < 0) {
        parent.error = errno == ENOENT ? ENOTDIR : errno;
        return;
      }
    }
  }
  if (parent.name.empty()) parent.error = ENOENT;
  if (parent.fd < 0 && parent.error == 0) parent.error = ENOTDIR;
}

const struct stat* PosixFiles::ListedJustNow(const Parent& parent) const {
  if (parent.owned || parent.fd != directory_.Fd()) return nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  if (!directory_.Identity(dev, ino)) return nullptr;
  const struct stat* look = listings_.LastLook(dev, ino, parent.name);
  return look != nullptr && S_ISREG(look->st_mode) ? look : nullptr;
}

// Taken by reference: the file is moved once, into its slot.
FileHandle PosixFiles::AddFile(OpenFile&& file) {
  std::size_t index = 0;
  while (index < files_.size() && files_[index].has_value()) ++index;
  if (index == files_.size()) files_.emplace_back();
  files_[index].emplace(std::move(file));
  return static_cast<FileHandle>(index) + kFirstHandle;
}

PosixFiles::OpenFile* PosixFiles::Lookup(FileHandle file) {
  if (file < kFirstHandle) return nullptr;
  const auto index = static_cast<std::size_t>(file - kFirstHandle);
  if (index >= files_.size() || !files_[index].has_value()) return nullptr;
  return &*files_[index];
}

std::vector<PosixFiles::OpenFile*> PosixFiles::ChecksOf(dev_t device,
                                                        ino_t inode) {
  std::vector<OpenFile*> found;
  for (std::optional<OpenFile>& file : files_) {
    if (file.has_value() && file->checked && file->device == device &&
        file->inode == inode) {
      found.push_back(&*file);
    }
  }
  return found;
}

// Opens a regular file by name, never through a link, never anything but a
// regular file: a FIFO, a socket or a device is refused before it is opened.
// A file opened for a check (`checked`) is opened for reading only,
// whatever access is asked, and shares a lock with other runs' checks; a
// run that changes the file in place holds it alone, and is waited for
// briefly.
FileHandle PosixFiles::OpenRegular(const PathText& path, int flags,
                                   bool truncate, bool checked) {
  Parent parent;
  ResolveParent(View(path), parent);
  if (parent.error != 0) {
    FailIo(parent.error, HostOperation::kOpen);
    return kNoFile;
  }
  struct stat st {};
  const struct stat* listed = checked ? ListedJustNow(parent) : nullptr;
  if (listed != nullptr) {
    // The listing looked at it a moment ago and saw a regular file.
  } else if (::fstatat(parent.fd, parent.name.c_str(), &st,
                       AT_SYMLINK_NOFOLLOW) == 0) {
    // An exclusive create fails on any entry, a dangling link included.
    if ((flags & O_EXCL) != 0) {
      io_result_ = kErrFileExists;
      return kNoFile;
    }
    if (!S_ISREG(st.st_mode)) {
      io_result_ = kErrAccessDenied;
      return kNoFile;
    }
  }
  // Should a device be swapped in after the look, O_NONBLOCK keeps the
  // open from waiting and O_NOCTTY keeps a terminal from becoming ours.
  const int open_flags = checked ? O_RDONLY : flags;
  const uid_t owner = listed != nullptr ? listed->st_uid : st.st_uid;
  UniqueFd fd(TakeDescriptor([&] {
    return GuardedCall(critical_, HostOperation::kOpen, [&] {
      if (checked) return OpenForCheck(parent.fd, parent.name.c_str(), owner);
      return ::openat(
          parent.fd, parent.name.c_str(),
          open_flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    });
  }));
  if (!fd.Valid()) {
    FailIo(errno, HostOperation::kOpen);
    return kNoFile;
  }
  const auto refuse = [&](int error) {
    fd.Reset();
    FailIo(error, HostOperation::kOpen);
    return kNoFile;
  };
  const bool read_only = checked && checks_read_only_;
  if (read_only && listed != nullptr) {
    // Nothing will be written: should the name have been given to
    // something else since the listing looked, the check reads that, as
    // it would a file changed just after it. What is no regular file
    // refuses the reads (ESPIPE, EISDIR), and no read is a device error.
    st = *listed;
  } else {
    // The entry may have changed since the look above.
    if (::fstat(fd.Get(), &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(EACCES);
  }
  if (truncate && ::ftruncate(fd.Get(), 0) != 0) return refuse(errno);
  // O_NONBLOCK stays: it means nothing for the regular file this is.
  // A lock that no run of ours is shown to hold never keeps the check from
  // reading the file; only its repair and its erase are not made.
  const LockResult locked =
      checked && !read_only ? TakeCheckLock(fd.Get(), parent.fd, parent.name)
                            : LockResult::kTaken;
  if (locked == LockResult::kBusy) {
    io_result_ = kErrLockViolation;
    return kNoFile;
  }
  OpenFile file;
  file.check.lock_refused = locked == LockResult::kForeign;
  if (parent.owned) {
    file.dir_fd.Reset(parent.fd);
  } else if (!read_only) {
    file.dir_fd.Reset(
        TakeDescriptor([&] { return ::fcntl(parent.fd, F_DUPFD_CLOEXEC, 0); }));
    if (file.dir_fd.Get() < 0) return refuse(errno);
  }
  file.fd.Reset(fd.Release());
  parent.owned = false;
  file.name = parent.name;
  file.checked = checked;
  if (checked) NoteCheck(path, st);
  file.kept_read_only = read_only;
  file.writable = (open_flags & O_ACCMODE) != O_RDONLY;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.opened_size = st.st_size;
  file.stamp_source = st.st_mtim;
  const int access = flags & O_ACCMODE;
  file.access = access == O_RDONLY   ? kOpenReadOnly
                : access == O_WRONLY ? kOpenWriteOnly
                                     : kOpenReadWrite;
  return AddFile(std::move(file));
}

bool PosixFiles::TakeWriteAccess(OpenFile& file) {
  if (file.writable) return true;
  const int rw = ReopenForWriting(file.fd.Get(), file.dir_fd.Get(), file.name);
  if (rw < 0) {
    FailIo(errno, HostOperation::kWrite);
    return false;
  }
  // The new description takes over the shared lock; both may hold it.
  (void)TakeLock(rw, LockKind::kShared);
  file.fd.Reset(rw);
  file.writable = true;
  return true;
}

// ---- opening and closing ----------------------------------------------------

FileHandle PosixFiles::Open(const PathText& path, std::uint8_t mode) {
  int flags = 0;
  switch (mode & kOpenAccessMask) {
    case kOpenReadOnly:
      flags = O_RDONLY;
      break;
    case kOpenWriteOnly:
      flags = O_WRONLY;
      break;
    case kOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      io_result_ = kErrInvalidAccess;
      return kNoFile;
  }
  has_last_check_ = false;
  if (read_ahead_) {
    const FileHandle handle = OpenFromWindow(path, mode & kOpenAccessMask);
    if (handle != kNoFile) return handle;
  }
  return OpenRegular(path, flags, false, true);
}

FileHandle PosixFiles::Create(const PathText& path) {
  return OpenRegular(path, O_RDWR | O_CREAT, true, false);
}

FileHandle PosixFiles::CreateNew(const PathText& path) {
  return OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, false, false);
}

void PosixFiles::NoteCheck(const PathText& path, const struct stat& st) {
  if (!keep_last_check_) return;
  last_check_path_.assign(path.Data(), path.ByteSize());
  last_check_st_ = st;
  has_last_check_ = true;
}

bool PosixFiles::LastCheckStatus(const PathText& path, struct stat& st) const {
  if (!has_last_check_ || View(path) != last_check_path_) return false;
  st = last_check_st_;
  return true;
}

int PosixFiles::NativeDescriptor(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return -1;
  if (file->window.content && !file->kept_read_only) {
    const StepResult opened = OpenChecked(*file);
    return opened == StepResult::kDone || opened == StepResult::kLockedElsewhere
               ? file->fd.Get()
               : -1;
  }
  if (file->fd.Get() < 0 && file->window.content) {
    // A check answered from the window has no descriptor: the file is
    // opened now, in the walk's directory, if it is still the one read.
    UniqueFd fd(OpenForCheck(directory_.Fd(), file->name.c_str(),
                             file->window.content->st.st_uid));
    struct stat now {};
    if (fd.Valid() && ::fstat(fd.Get(), &now) == 0 &&
        SameFile(file->window.content->st, now)) {
      file->fd = std::move(fd);
    }
  }
  return file->fd.Get();
}

void PosixFiles::Close(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return;
  }
  // A repair that was never finished leaves the file as it was.
  if (!file->repair.repairing && !file->window.content) ApplyStamp(*file);
  files_[static_cast<std::size_t>(handle - kFirstHandle)].reset();
}

void PosixFiles::Erase(const PathText& path) {
  Parent parent;
  ResolveParent(View(path), parent);
  if (parent.error != 0) {
    FailIo(parent.error, HostOperation::kOther);
    return;
  }
  // Removes the name only: a link goes, never what it points at.
  if (GuardedCall(critical_, HostOperation::kWrite, [&] {
        return ::unlinkat(parent.fd, parent.name.c_str(), 0);
      }) != 0) {
    FailIo(errno, HostOperation::kWrite);
  }
}

// ---- transfers ----------------------------------------------------------

// Keeps the bytes a read gave, for the repair's look at whether the file
// still holds them.
void PosixFiles::Remember(OpenFile& file, std::size_t offset,
                          std::span<const std::uint8_t> bytes,
                          bool reached_end) {
  if (file.check.seen_bytes.empty()) file.check.seen_bytes.reserve(8192);
  file.check.seen.push_back(SeenRead{
      offset, bytes.size(), file.check.seen_bytes.size(), reached_end});
  file.check.seen_bytes.insert(file.check.seen_bytes.end(), bytes.begin(),
                               bytes.end());
}

// The open file of a handle that may move data, or null with the I/O
// result set: an unknown handle, or one opened for the other direction.
PosixFiles::OpenFile* PosixFiles::TransferFile(FileHandle handle,
                                               int refused_access) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
  } else if (file->access == refused_access ||
             (file->WritesRefused() && refused_access == kOpenReadOnly)) {
    io_result_ = kErrAccessDenied;
    file = nullptr;
  }
  return file;
}

// The DOS rule of a block transfer: with a count out the count is the
// answer; without one, a transfer shorter than asked leaves `short_error`.
std::uint16_t PosixFiles::Transferred(std::uint16_t count, std::size_t asked,
                                      std::uint16_t* moved,
                                      std::uint16_t short_error) {
  if (moved != nullptr) {
    *moved = count;
  } else if (count < asked) {
    io_result_ = short_error;
  }
  return count;
}

std::uint16_t PosixFiles::Read(FileHandle handle,
                               std::span<std::uint8_t> buffer,
                               std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  OpenFile* file = TransferFile(handle, kOpenWriteOnly);
  if (file == nullptr) return 0;
  buffer = buffer.first(std::min(buffer.size(), kLongestTransfer));
  std::uint16_t count = 0;
  if (file->window.content) {
    const std::size_t start = file->position;
    count = ReadWindow(*file, buffer);
    if (io_result_ != 0) return Transferred(count, count, moved, kErrDiskRead);
    if (!file->kept_read_only) {
      Remember(*file, start, buffer.first(count), count < buffer.size());
    }
  } else if (file->repair.repairing) {
    count = ReadImage(*file, buffer);
  } else {
    bool failed = false;
    const int fd = file->fd.Get();
    const std::size_t start = file->position;
    // A file that nothing wrote through this handle ends where it ended at
    // the open: a short read there is the end, not worth asking again.
    const bool end_known = !file->writable;
    const auto end = static_cast<std::size_t>(file->opened_size);
    count = static_cast<std::uint16_t>(MoveAll(
        buffer,
        [&](std::uint8_t* p, std::size_t n) -> ssize_t {
          const std::size_t at =
              start + static_cast<std::size_t>(p - buffer.data());
          if (end_known && at >= end && p != buffer.data()) return 0;
          return GuardedCall(critical_, HostOperation::kRead, [&] {
            return ::pread(fd, p, n, static_cast<off_t>(at));
          });
        },
        failed));
    file->position = start + count;
    if (failed) {
      FailIo(errno, HostOperation::kRead);
      return Transferred(count, count, moved, kErrDiskRead);
    }
    if (!file->kept_read_only) {
      Remember(*file, start, buffer.first(count), count < buffer.size());
    }
  }
  return Transferred(count, buffer.size(), moved, kErrDiskRead);
}

std::uint16_t PosixFiles::Write(FileHandle handle,
                                std::span<const std::uint8_t> buffer,
                                std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  OpenFile* file = TransferFile(handle, kOpenReadOnly);
  if (file == nullptr) return 0;
  buffer = buffer.first(std::min(buffer.size(), kLongestTransfer));
  if (buffer.empty()) return 0;
  if (!file->repair.repairing && !OpenCheckedToWrite(*file)) return 0;
  // A write after the stamp was set makes it the time of the write again.
  file->stamp.reset();
  std::uint16_t count = 0;
  if (file->repair.repairing) {
    if (!WriteImage(*file, buffer)) {
      io_result_ = kErrDiskWrite;
      return 0;
    }
    count = static_cast<std::uint16_t>(buffer.size());
  } else {
    if (!TakeWriteAccess(*file)) return 0;
    bool failed = false;
    const int fd = file->fd.Get();
    const std::size_t start = file->position;
    count = static_cast<std::uint16_t>(MoveAll(
        buffer,
        [&](const std::uint8_t* p, std::size_t n) {
          const auto at = static_cast<off_t>(
              start + static_cast<std::size_t>(p - buffer.data()));
          return GuardedCall(critical_, HostOperation::kWrite,
                             [&] { return ::pwrite(fd, p, n, at); });
        },
        failed));
    file->position = start + count;
    // A full disk takes part of a write: a short transfer, as DOS reports
    // it (no error when the count is asked for), not a failure.
    if (failed && errno != ENOSPC && errno != EDQUOT && errno != EFBIG) {
      FailIo(errno, HostOperation::kWrite);
      return Transferred(count, count, moved, kErrDiskWrite);
    }
  }
  return Transferred(count, buffer.size(), moved, kErrDiskWrite);
}

void PosixFiles::Seek(FileHandle handle, std::int32_t position) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return;
  }
  if (position < 0) {
    io_result_ = kErrSeek;
    return;
  }
  // Every transfer names its offset: a position needs no call.
  file->position = static_cast<std::size_t>(position);
}

void PosixFiles::Truncate(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return;
  }
  if (file->access == kOpenReadOnly || file->WritesRefused()) {
    io_result_ = kErrAccessDenied;
    return;
  }
  if (!file->repair.repairing && !OpenCheckedToWrite(*file)) return;
  file->stamp.reset();
  if (file->repair.repairing) {
    if (file->position > kRepairImageLimit) {
      io_result_ = kErrDiskWrite;
      return;
    }
    file->repair.image.resize(file->position, 0);
    return;
  }
  if (!TakeWriteAccess(*file)) return;
  const auto here = static_cast<off_t>(file->position);
  if (GuardedCall(critical_, HostOperation::kWrite,
                  [&] { return ::ftruncate(file->fd.Get(), here); }) != 0) {
    FailIo(errno, HostOperation::kWrite);
  }
}

std::int32_t PosixFiles::FileSize(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return 0;
  }
  if (file->repair.repairing) {
    return CapSize(static_cast<off_t>(file->repair.image.size()));
  }
  if (file->window.content) return CapSize(file->window.content->st.st_size);
  struct stat st {};
  if (::fstat(file->fd.Get(), &st) != 0) {
    FailIo(errno, HostOperation::kOther);
    return 0;
  }
  return CapSize(st.st_size);
}

}  // namespace velk::posix

namespace velk::posix {

// The bytes of a check answered from the window: the header read from 0
// and the block read from the entry point, each up to where its read
// ended, and nothing past the end of the file. A read of anything else
// (which no check makes) fails as a read error would.
std::uint16_t PosixFiles::ReadWindow(OpenFile& file,
                                     std::span<std::uint8_t> buffer) {
  VELK_ASSERT(file.window.content != nullptr);
  const WindowContent& w = *file.window.content;
  const auto size = static_cast<std::size_t>(w.st.st_size);
  const std::size_t from = file.position;
  if (from >= size || buffer.empty()) return 0;
  const std::size_t to = std::min(size, from + buffer.size());
  const auto copy = [&](std::size_t start,
                        std::span<const std::uint8_t> part) -> bool {
    if (from < start || to > start + part.size()) return false;
    std::copy_n(part.begin() + static_cast<std::ptrdiff_t>(from - start),
                to - from, buffer.begin());
    return true;
  };
  const auto header =
      std::span<const std::uint8_t>(w.header).first(w.header_length);
  const auto block =
      std::span<const std::uint8_t>(w.block).first(w.block_length);
  if (copy(0, header) || (HasEntryPoint(w.entry) &&
                          copy(static_cast<std::size_t>(w.entry), block))) {
    file.position = to;
    return static_cast<std::uint16_t>(to - from);
  }
  io_result_ = kErrDiskRead;
  return 0;
}

}  // namespace velk::posix
