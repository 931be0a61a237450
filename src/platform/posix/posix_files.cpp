// The host's files and directories behind the DOS file services.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/posix/posix_repair.h"
#include "platform/posix/posix_time.h"

namespace velk::posix {
namespace {

// Carries out DOS-style file calls on host descriptors. A path is split into a directory
// descriptor and a last name, an opened file takes a slot in files_, and later calls find it by
// handle. Between StartRepair and FinishRepair, reads, writes, seeks and truncation work on an
// image in memory, and CommitRepair gets it only at the end. Open, transfer and directory-change
// failures wait in io_result_ until IoResult fetches them; attribute, time stamp and search calls
// set dos_error_ on success too.
constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are DOS's standard handles
constexpr std::uint16_t kErrInvalidAccess = 12;
constexpr std::uint16_t kErrSeek = 25;
constexpr std::uint8_t kExistenceMask = 0x3F;
// Candidates are at most 65,534 bytes; a repair image stays far below this.
constexpr std::size_t kRepairImageLimit = 16u * 1024u * 1024u;
// The transfer counts are 16 bits wide, so one call moves at most 65,535 bytes; the casts to
// std::uint16_t in Read, Write and ReadImage rely on this cap.
constexpr std::size_t kLongestTransfer = 0xFFFF;

std::string_view View(const PathText& path) {
  return {path.Data(), path.ByteSize()};
}

// Sizes are signed 32-bit values for the caller: a file of 3,000,000,000 bytes is given as
// 2,147,483,647, not as a negative number.
std::int32_t CapSize(off_t size) {
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

// Moves the whole buffer unless the end of the file or an error comes
// first; errno is set when the count falls short through an error.
template <typename Buffer, typename Transfer>
std::size_t MoveAll(Buffer buffer, Transfer transfer, bool& failed) {
  // A short transfer is continued from where it stopped. With a buffer of 1000 and calls that give
  // 600, 300 and 0, the result is 900 with failed false; an error after the 600 gives 600 with
  // failed true.
  std::size_t done = 0;
  failed = false;
  while (done < buffer.size()) {
    const ssize_t n = transfer(buffer.data() + done, buffer.size() - done);
    // An interrupted call moved nothing, so it is repeated with the same pointer and length. This
    // test must come before the general error test.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

// Lifts the soft descriptor limit to the hard one. Each open file here holds two descriptors, its
// own and its directory's. If either call fails, the old limit stays and the program goes on.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Closes only a descriptor that ResolveParent opened itself. The one borrowed from directory_ must
// stay open, as later relative paths need it.
PosixFiles::Parent::~Parent() {
  if (owned && fd >= 0) ::close(fd);
}

PosixFiles::PosixFiles() { RaiseOpenFileLimit(); }

// Closes descriptors only. The image of an unfinished repair is dropped, and a kept stamp is not
// applied again as Close would do.
PosixFiles::~PosixFiles() {
  for (std::optional<OpenFile>& file : files_) {
    if (!file.has_value()) continue;
    ::close(file->fd);
    ::close(file->dir_fd);
  }
}

PathRules PosixFiles::Rules() const {
  return PathRules{'/', false, false, kPathCapacity, 2};
}

// Fetching the result clears it: after one failed call the first fetch gives its code and the
// second gives 0. Successful calls do not clear an older code, so a caller that skips the fetch
// finds it later.
std::uint16_t PosixFiles::IoResult() {
  const std::uint16_t r = io_result_;
  io_result_ = 0;
  return r;
}

std::uint16_t PosixFiles::HostError(int error, HostOperation op) {
  return DosErrorFromErrno(error, op);
}

std::size_t PosixFiles::OpenFileCount() const {
  return static_cast<std::size_t>(
      std::count_if(files_.begin(), files_.end(),
                    [](const std::optional<OpenFile>& f) { return f.has_value(); }));
}

// ---- names and directories ------------------------------------------------

void PosixFiles::ResolveParent(std::string_view path, Parent& parent) {
  // A NUL inside the path would cut the name short at c_str(), and the host call would then act on
  // another entry than the one named, so such a path counts as not found.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    parent.error = ENOENT;
    return;
  }
  // Splits at the last slash: "/a/b/c" gives directory "/a/b" and name "c", "/c" gives "/" and
  // "c", and "c" alone uses the current directory.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    parent.fd = directory_.Fd();
    parent.name = std::string(path);
  } else {
    const std::string dir(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    parent.name = std::string(path.substr(slash + 1));
    // The current directory is reached through the descriptor already held, so it is neither
    // opened again nor owned by parent.
    if (dir == directory_.Path()) {
      parent.fd = directory_.Fd();
    } else {
      // A directory part the program built or the user typed: links in it
      // are followed; the last component never is.
      parent.fd = OpenDirectoryAt(AT_FDCWD, dir.c_str(), true);
      parent.owned = parent.fd >= 0;
      if (parent.fd < 0) {
        // A missing directory part becomes ENOTDIR, so that it stays distinct from ENOENT, which
        // here means that the last name is missing or unusable.
        parent.error = errno == ENOENT ? ENOTDIR : errno;
        return;
      }
    }
  }
  // A path that ends in a slash leaves no name to act on.
  if (parent.name.empty()) parent.error = ENOENT;
  // Catches a current directory without a usable descriptor; an error found earlier is kept.
  if (parent.fd < 0 && parent.error == 0) parent.error = ENOTDIR;
}

// Takes the lowest free slot and grows the table only when none is free. With slots 0 and 2 in
// use, the new file gets slot 1 and handle 6. Slots never move, so handles already given out stay
// right.
FileHandle PosixFiles::AddFile(OpenFile file) {
  std::size_t index = 0;
  while (index < files_.size() && files_[index].has_value()) ++index;
  if (index == files_.size()) files_.emplace_back();
  files_[index] = std::move(file);
  return static_cast<FileHandle>(index) + kFirstHandle;
}

// Gives null for the standard handles 0 to 4, for a number past the table and for a closed slot.
// The pointer leads into the table entry itself, so it must not be used after Close has reset that
// entry.
PosixFiles::OpenFile* PosixFiles::Lookup(FileHandle file) {
  if (file < kFirstHandle) return nullptr;
  const auto index = static_cast<std::size_t>(file - kFirstHandle);
  if (index >= files_.size() || !files_[index].has_value()) return nullptr;
  return &*files_[index];
}

// Opens a regular file by name, never through a link, never anything but a
// regular file: a FIFO, a socket or a device is refused before it is opened.
FileHandle PosixFiles::OpenRegular(const PathText& path, int flags, bool truncate) {
  Parent parent;
  ResolveParent(View(path), parent);
  if (parent.error != 0) {
    FailIo(parent.error, HostOperation::kOpen);
    return kNoFile;
  }
  struct stat st {};
  // A failed look is no error yet: the entry may be about to be created, and otherwise openat
  // reports the reason.
  if (::fstatat(parent.fd, parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
  const int fd = GuardedCall(critical_, HostOperation::kOpen, parent.name, [&] {
    // O_NOFOLLOW and O_NONBLOCK cover an entry swapped after the look: a link makes the open fail,
    // and a FIFO cannot hang it. The mode 0666 is cut by the process's umask and matters only for
    // a new file.
    return ::openat(parent.fd, parent.name.c_str(),
                    flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  });
  if (fd < 0) {
    FailIo(errno, HostOperation::kOpen);
    return kNoFile;
  }
  const auto refuse = [&](int error) {
    ::close(fd);
    FailIo(error, HostOperation::kOpen);
    return kNoFile;
  };
  // The entry may have changed since the look above.
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (!S_ISREG(st.st_mode)) return refuse(EACCES);
  // The file is emptied only once the descriptor is known to be a regular file. O_TRUNC in the
  // open would have cut it before that check.
  if (truncate && ::ftruncate(fd, 0) != 0) return refuse(errno);
  // O_NONBLOCK was needed only for the open, so it is taken off again before the descriptor is
  // used for transfers.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return refuse(errno);
  }
  OpenFile file;
  file.fd = fd;
  // The open file needs a directory descriptor of its own, since Close closes it. One opened for
  // this path is handed over; the borrowed current directory is duplicated.
  file.dir_fd = parent.owned ? parent.fd : ::fcntl(parent.fd, F_DUPFD_CLOEXEC, 0);
  if (file.dir_fd < 0) return refuse(errno);
  // From here the OpenFile holds the descriptor. Without this line the destructor of parent would
  // close it a second time.
  parent.owned = false;
  file.name = parent.name;
  const int access = flags & O_ACCMODE;
  file.access = access == O_RDONLY ? kOpenReadOnly
                : access == O_WRONLY ? kOpenWriteOnly
                                     : kOpenReadWrite;
  return AddFile(std::move(file));
}

// ---- opening and closing ----------------------------------------------------

FileHandle PosixFiles::Open(const PathText& path, std::uint8_t mode) {
  int flags = 0;
  switch (mode & kOpenAccessMask) {
    case kOpenReadOnly: flags = O_RDONLY; break;
    case kOpenWriteOnly: flags = O_WRONLY; break;
    case kOpenReadWrite: flags = O_RDWR; break;
    // Two-bit access values leave one that names no access; it is refused before the path is
    // looked at.
    default:
      io_result_ = kErrInvalidAccess;
      return kNoFile;
  }
  return OpenRegular(path, flags, false);
}

FileHandle PosixFiles::Create(const PathText& path) {
  // An existing regular file is emptied but keeps its inode and mode; a missing one is made. The
  // handle can read as well as write.
  return OpenRegular(path, O_RDWR | O_CREAT, true);
}

FileHandle PosixFiles::CreateNew(const PathText& path) {
  // O_EXCL lets the kernel decide in the end, so an entry that appears after the look still makes
  // the create fail. Nothing needs truncating, as the file is new.
  return OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, false);
}

void PosixFiles::ApplyStamp(OpenFile& file) {
  if (!file.stamp.has_value()) return;
  // The one stamp is used for both the access time and the modification time.
  const timespec t = HostTimeOf(*file.stamp);
  const timespec times[2] = {t, t};
  (void)::futimens(file.fd, times);
}

void PosixFiles::Close(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return;
  }
  // A repair that was never finished leaves the file as it was.
  if (!file->repairing) ApplyStamp(*file);
  ::close(file->fd);
  ::close(file->dir_fd);
  // Empties the slot without removing it, because removal would shift the handles of the files
  // behind it.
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
  if (GuardedCall(critical_, HostOperation::kWrite, parent.name, [&] {
        // The call runs as a write, so EROFS counts as a write-protect device error and may reach
        // the critical-error routine; under kOther it would not. With flags 0, unlinkat does not
        // remove a directory.
        return ::unlinkat(parent.fd, parent.name.c_str(), 0);
      }) != 0) {
    FailIo(errno, HostOperation::kWrite);
  }
}

// ---- transfers ----------------------------------------------------------

std::uint16_t PosixFiles::ReadImage(OpenFile& file, std::span<std::uint8_t> buffer) {
  // A seek may have gone past the end of the image. That reads as end of file, and the subtraction
  // below cannot wrap.
  if (file.position >= file.image.size()) return 0;
  const std::size_t n = std::min(buffer.size(), file.image.size() - file.position);
  std::copy_n(file.image.begin() + static_cast<std::ptrdiff_t>(file.position), n,
              buffer.begin());
  file.position += n;
  return static_cast<std::uint16_t>(n);
}

bool PosixFiles::WriteImage(OpenFile& file, std::span<const std::uint8_t> buffer) {
  // Bounds the image, whatever position a caller seeks to.
  if (file.position > kRepairImageLimit ||
      buffer.size() > kRepairImageLimit - file.position) {
    return false;
  }
  const std::size_t end = file.position + buffer.size();
  // Fills a gap left by a seek with zeros, as a file would. With an image of 100 bytes and 10
  // bytes written at 120, the size becomes 130 and bytes 100 to 119 are 0.
  if (file.image.size() < end) file.image.resize(end, 0);
  std::copy(buffer.begin(), buffer.end(),
            file.image.begin() + static_cast<std::ptrdiff_t>(file.position));
  file.position = end;
  return true;
}

std::uint16_t PosixFiles::Read(FileHandle handle, std::span<std::uint8_t> buffer,
                               std::uint16_t* moved) {
  // The choice of moved decides what a short count means. If 200 of 512 bytes are left, a caller
  // that passes moved gets 200 and no error, while one that passes null gets 200 and kErrDiskRead.
  // A host error is reported in both cases.
  if (moved != nullptr) *moved = 0;
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return 0;
  }
  if (file->access == kOpenWriteOnly) {
    io_result_ = kErrAccessDenied;
    return 0;
  }
  buffer = buffer.first(std::min(buffer.size(), kLongestTransfer));
  std::uint16_t count = 0;
  if (file->repairing) {
    count = ReadImage(*file, buffer);
  } else {
    bool failed = false;
    const int fd = file->fd;
    count = static_cast<std::uint16_t>(MoveAll(
        buffer,
        [&](std::uint8_t* p, std::size_t n) {
          // The gate wraps each single read, not the whole loop, so a Retry repeats only the part
          // that failed and keeps the bytes already in the buffer.
          return GuardedCall(critical_, HostOperation::kRead, file->name,
                             [&] { return ::read(fd, p, n); });
        },
        failed));
    if (failed) {
      FailIo(errno, HostOperation::kRead);
      if (moved != nullptr) *moved = count;
      return count;
    }
  }
  if (moved != nullptr) {
    *moved = count;
  } else if (count < buffer.size()) {
    io_result_ = kErrDiskRead;
  }
  return count;
}

std::uint16_t PosixFiles::Write(FileHandle handle,
                                std::span<const std::uint8_t> buffer,
                                std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return 0;
  }
  if (file->access == kOpenReadOnly) {
    io_result_ = kErrAccessDenied;
    return 0;
  }
  // Everything below, the test for a short count included, goes by this cut length and not by the
  // length the caller asked for.
  buffer = buffer.first(std::min(buffer.size(), kLongestTransfer));
  // An empty write changes nothing, so it leaves before the kept stamp is dropped.
  if (buffer.empty()) return 0;
  // A write after the stamp was set makes it the time of the write again.
  file->stamp.reset();
  std::uint16_t count = 0;
  if (file->repairing) {
    // A refused write leaves both image and position as they were, so no part of the buffer is
    // taken.
    if (!WriteImage(*file, buffer)) {
      io_result_ = kErrDiskWrite;
      return 0;
    }
    count = static_cast<std::uint16_t>(buffer.size());
  } else {
    bool failed = false;
    const int fd = file->fd;
    count = static_cast<std::uint16_t>(MoveAll(
        buffer,
        [&](const std::uint8_t* p, std::size_t n) {
          return GuardedCall(critical_, HostOperation::kWrite, file->name,
                             [&] { return ::write(fd, p, n); });
        },
        failed));
    if (failed) {
      FailIo(errno, HostOperation::kWrite);
      if (moved != nullptr) *moved = count;
      return count;
    }
  }
  if (moved != nullptr) {
    *moved = count;
  } else if (count < buffer.size()) {
    io_result_ = kErrDiskWrite;
  }
  return count;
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
  if (file->repairing) {
    // The position may lie beyond the image. Nothing grows until WriteImage or Truncate is called
    // there.
    file->position = static_cast<std::size_t>(position);
  } else if (::lseek(file->fd, position, SEEK_SET) < 0) {
    FailIo(errno, HostOperation::kOther);
  }
}

void PosixFiles::Truncate(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return;
  }
  if (file->access == kOpenReadOnly) {
    io_result_ = kErrAccessDenied;
    return;
  }
  file->stamp.reset();
  if (file->repairing) {
    if (file->position > kRepairImageLimit) {
      io_result_ = kErrDiskWrite;
      return;
    }
    // Works both ways, like ftruncate: bytes behind the position go, and a position past the end
    // adds zeros up to it.
    file->image.resize(file->position, 0);
    return;
  }
  // The host file is cut at the descriptor's own offset, which Seek, Read and Write move; the
  // position field counts only during a repair.
  const off_t here = ::lseek(file->fd, 0, SEEK_CUR);
  if (here < 0 || GuardedCall(critical_, HostOperation::kWrite, file->name, [&] {
                     return ::ftruncate(file->fd, here);
                   }) != 0) {
    FailIo(errno, HostOperation::kWrite);
  }
}

std::int32_t PosixFiles::FileSize(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return 0;
  }
  // During a repair the caller must see the size its own writes gave the image, not that of the
  // unchanged file on disk.
  if (file->repairing) return CapSize(static_cast<off_t>(file->image.size()));
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) {
    FailIo(errno, HostOperation::kOther);
    return 0;
  }
  return CapSize(st.st_size);
}

// ---- the repair transaction ------------------------------------------------

bool PosixFiles::StartRepair(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return false;
  // A second start succeeds without loading the file again, so changes already made to the image
  // are kept.
  if (file->repairing) return true;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kRepairImageLimit) {
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  bool failed = false;
  const int fd = file->fd;
  off_t offset = 0;
  const std::size_t got = MoveAll(
      std::span<std::uint8_t>(bytes),
      [fd, &offset](std::uint8_t* p, std::size_t n) {
        // Reading with pread leaves the descriptor's offset alone, so the lseek below still finds
        // the caller's position. The offset is counted by hand for the same reason.
        const ssize_t r = ::pread(fd, p, n, offset);
        if (r > 0) offset += r;
        return r;
      },
      failed);
  // Also refuses a file that became shorter than its size during the read, as the rest of bytes
  // would be zeros that the file never held. A handle opened for writing only fails here too.
  if (failed || got != bytes.size()) return false;
  const off_t here = ::lseek(file->fd, 0, SEEK_CUR);
  // Two copies are kept: image takes the changes, and original lets FinishRepair see whether there
  // were any and gives CommitRepair the old content.
  file->original = bytes;
  file->image = std::move(bytes);
  file->position = here < 0 ? 0 : static_cast<std::size_t>(here);
  file->repairing = true;
  return true;
}

bool PosixFiles::FinishRepair(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr || !file->repairing) return false;
  // The transaction ends here whatever follows. After a failed commit the image is gone and the
  // handle works on the host file again.
  file->repairing = false;
  const std::vector<std::uint8_t> original = std::move(file->original);
  const std::vector<std::uint8_t> image = std::move(file->image);
  file->original.clear();
  file->image.clear();
  const auto position = static_cast<off_t>(file->position);
  // Equal bytes mean that nothing is written to the host file. Only the offset has to follow the
  // position reached in the image.
  if (image == original) {
    (void)::lseek(file->fd, position, SEEK_SET);
    return true;
  }
  RepairTarget target;
  target.fd = file->fd;
  target.dir_fd = file->dir_fd;
  target.name = file->name;
  target.original = original;
  target.image = image;
  if (file->stamp.has_value()) target.mtime = HostTimeOf(*file->stamp);
  struct stat before {};
  // Device and inode must be read before the commit, since the old descriptor is closed below when
  // a replacement comes back.
  const bool known = ::fstat(file->fd, &before) == 0;
  const RepairOutcome outcome = CommitRepair(target);
  if (!outcome.done) return false;
  if (outcome.replacement_fd >= 0) {
    ::close(file->fd);
    // The handle number stays the same for the caller; only the descriptor behind it changes.
    file->fd = outcome.replacement_fd;
    file->access = kOpenReadWrite;
    // The name is another inode now: a mode kept for it moves along.
    struct stat after {};
    if (known && ::fstat(file->fd, &after) == 0) {
      const auto old_key = std::make_pair(before.st_dev, before.st_ino);
      // Without this move a later request for read-only would not find the mode under the new
      // inode, and would clear write bits instead of restoring it.
      if (auto it = saved_modes_.find(old_key); it != saved_modes_.end()) {
        saved_modes_[{after.st_dev, after.st_ino}] = it->second;
        saved_modes_.erase(old_key);
      }
    }
  }
  (void)::lseek(file->fd, position, SEEK_SET);
  return true;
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
  if (::fstatat(parent.fd, parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    dos_error_ = HostError(errno, HostOperation::kOther);
    return 0;
  }
  // A link is refused and not looked through, in line with OpenRegular, which does not open one
  // either.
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

void PosixFiles::ChangeMode(int dir_fd, const std::string& name, bool read_only) {
  // A path-only descriptor: no permission needed, no device opened, and
  // with O_NOFOLLOW a link is seen as a link, never followed.
  const int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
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
  // Reports success without a change, because dos_error_ is already 0.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return;  // the walk never depends on a directory's read-only bit
  }
  if (!S_ISREG(st.st_mode)) {
    dos_error_ = kErrAccessDenied;
    ::close(fd);
    return;
  }
  // Device and inode are the key, so a saved mode still belongs to the file after a rename.
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const mode_t now = st.st_mode & 07777;
  const bool writable = (now & S_IWUSR) != 0;
  mode_t wanted = now;
  // Only the owner's write bit decides whether anything is done. A mode of 0464 made writable
  // becomes 0664 and 0464 is saved; read-only then brings back 0464. Without a saved mode, 0664
  // would become 0444.
  if (read_only && writable) {
    const auto it = saved_modes_.find(key);
    wanted = it != saved_modes_.end() ? it->second : (now & ~mode_t{0222});
  } else if (!read_only && !writable) {
    wanted = now | S_IWUSR;
  }
  if (wanted != now) {
    char proc_path[64];
    // A descriptor opened with O_PATH cannot be given to fchmod, so the change goes through its
    // /proc entry, which still means the very file examined above.
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    int rc = ::fchmodat(AT_FDCWD, proc_path, wanted, 0);
    if (rc != 0 && errno == ENOENT) {
      // No /proc: open the same file for reading and change it through that.
      const int rfd = ::openat(dir_fd, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat again {};
      rc = -1;
      // The name is opened a second time here and may lead to another file by now, so the mode is
      // changed only when device and inode are the same.
      if (rfd >= 0 && ::fstat(rfd, &again) == 0 && again.st_dev == st.st_dev &&
          again.st_ino == st.st_ino) {
        rc = ::fchmod(rfd, wanted);
      }
      if (rfd >= 0) ::close(rfd);
    }
    if (rc != 0) {
      dos_error_ = HostError(errno, HostOperation::kWrite);
    } else if (read_only) {
      // The saved mode has served its purpose once read-only is set. The next change to writable
      // saves the mode found then.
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
  // A stamp that was set wins over the host's time, so the caller reads back exactly what it set,
  // even in a repair, where the file does not carry it yet.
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
  // Kept for later as well: Close applies it again, and FinishRepair passes it to CommitRepair
  // when a repair is open.
  file->stamp = stamp;
  // Set now as well, so the stamp shows before the close; the close sets
  // it again, after whatever the kernel did at the last write.
  if (!file->repairing) {
    const timespec t = HostTimeOf(stamp);
    const timespec times[2] = {t, t};
    if (::futimens(file->fd, times) != 0) {
      dos_error_ = HostError(errno, HostOperation::kWrite);
    }
  }
}

// ---- listings ---------------------------------------------------------------

void PosixFiles::FindFirst(const PathText& pattern, std::uint8_t mask,
                           SearchRec& rec) {
  // The record may still hold an earlier search; that one is closed before the record is used
  // again.
  listings_.Close(rec);
  Parent parent;
  ResolveParent(View(pattern), parent);
  if (parent.error != 0) {
    dos_error_ = HostError(parent.error, HostOperation::kDirectory);
    return;
  }
  if (HasWildcard(parent.name)) {
    dos_error_ = ListingResult(listings_.Start(parent.fd, parent.name, mask, rec));
    return;
  }
  // One name: the existence test. It sees hidden entries and directories,
  // and counts a link as taken under the full mask.
  SearchRec found = rec;
  if (!DescribeEntry(parent.fd, parent.name.c_str(), mask == kExistenceMask,
                     found)) {
    dos_error_ = kErrFileNotFound;
    return;
  }
  constexpr std::uint8_t kMasked = kAttrHidden | kAttrSystem | kAttrDirectory;
  // A hidden, system or directory entry is found only if the mask asks for that kind. A directory
  // with a mask that lacks kAttrDirectory counts as not found, while a read-only file passes under
  // any mask.
  if ((found.attribute & kMasked & ~mask) != 0) {
    dos_error_ = kErrFileNotFound;
    return;
  }
  // The caller's record is filled in only after both tests, so a failed lookup does not leave a
  // half-accepted entry in it.
  rec = found;
  dos_error_ = 0;
}

void PosixFiles::FindNext(SearchRec& rec) {
  dos_error_ = ListingResult(listings_.Next(rec));
}

std::uint16_t PosixFiles::ListingResult(int result) {
  if (result == 0) return 0;
  // kEnd is the table's own mark and no errno, so it must be taken out before HostError.
  if (result == ListingTable::kEnd) return kErrNoMoreFiles;
  return HostError(result, HostOperation::kDirectory);
}

void PosixFiles::FindClose(SearchRec& rec) { listings_.Close(rec); }

// ---- directories --------------------------------------------------------

PathText PosixFiles::GetCurrentDirectory(std::uint8_t) {
  return PathText::FromBytes(directory_.Path());
}

void PosixFiles::ChangeDirectory(const PathText& path) {
  const int error = directory_.Change(View(path));
  if (error == 0) return;
  // Whatever the cause, the directory is not current: path not found.
  (void)HostError(error, HostOperation::kDirectory);
  io_result_ = kErrPathNotFound;
}

PathText PosixFiles::ExpandPath(const PathText& path) {
  std::string_view text = View(path);
  std::string joined;
  // A relative path is put behind the current directory: "../c" in "/a/b" becomes "/a/b/../c",
  // whose parts end as "a" and "c", giving "/a/c". The parts are views into joined, which must not
  // change after this.
  if (text.empty() || text[0] != '/') {
    joined = directory_.Path();
    joined += '/';
  }
  joined += text;
  // "." and ".." resolved on the text alone, as DOS does.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  const std::string_view all(joined);
  while (start <= all.size()) {
    std::size_t end = all.find('/', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view part = all.substr(start, end - start);
    if (part == "..") {
      // At the root there is nothing left to drop, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string_view part : parts) {
    result += '/';
    result += part;
  }
  // With no part left the path is the root, not an empty text.
  if (result.empty()) result = "/";
  return PathText::FromBytes(result);
}

std::int32_t PosixFiles::FreeSpace(std::uint8_t) {
  struct statvfs vfs {};
  // If the directory descriptor cannot answer, the path is tried. Only when both fail is the
  // result -1, which no real amount gives.
  if (::fstatvfs(directory_.Fd(), &vfs) != 0 &&
      ::statvfs(directory_.Path().c_str(), &vfs) != 0) {
    return -1;
  }
  // The product is made in unsigned long long so that it does not overflow in 32 bits. For
  // example, 1,000,000 free blocks of 4096 bytes are 4,096,000,000 bytes and are given as
  // 2,147,483,647.
  const unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  return bytes > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(bytes);
}

}  // namespace velk::posix
