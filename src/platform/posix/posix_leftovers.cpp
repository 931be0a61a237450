// Leftovers of killed repairs: stale copies and unfinished repairs.
#include "platform/posix/posix_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/posix/posix_hold.h"
#include "platform/posix/posix_lock.h"
#include "platform/posix/posix_recovery.h"
#include "platform/posix/posix_repair.h"

namespace velk::posix {
namespace {

// Leftovers and their files are candidates, far below this.
constexpr std::size_t kLongestFile = 16u * 1024u * 1024u;
// A repair rewrites only bytes before this offset; beyond it a copy and
// its file agree, whichever of the two was repaired.
constexpr std::size_t kRewrittenHead = 24;
// A record that cannot be read was cut short by a kill before the first
// change, or is being written right now; only an old one is stale.
constexpr time_t kSettledSeconds = 60;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

int OpenEntry(int dir_fd, const std::string& name) {
  return ::openat(dir_fd, name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool IsRegular(int fd, struct stat& st) {
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` if it still is the file open as `fd`.
bool RemoveIfStill(int dir_fd, const std::string& name, int fd) {
  struct stat mine {
  }, now{};
  if (::fstat(fd, &mine) != 0 ||
      ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(mine, now) || ::unlinkat(dir_fd, name.c_str(), 0) != 0) {
    return false;
  }
  SyncDirectory(dir_fd);
  return true;
}

bool RecordHeld(int dir_fd, const std::string& target) {
  const Fd record(OpenEntry(dir_fd, RecordName(target)));
  return record.Get() >= 0 && LockedElsewhere(record.Get());
}

// A copy is a stale copy of its file when, beyond the header fields that
// a repair rewrites, the two agree as far as both go: the copy is then
// the file as it was, the file as repaired, or part of one of them.
bool StaleCopyOf(std::span<const std::uint8_t> copy,
                 std::span<const std::uint8_t> file) {
  const std::size_t common = std::min(copy.size(), file.size());
  if (common <= kRewrittenHead) return copy.size() <= kRewrittenHead;
  return std::equal(copy.begin() + static_cast<std::ptrdiff_t>(kRewrittenHead),
                    copy.begin() + static_cast<std::ptrdiff_t>(common),
                    file.begin() + static_cast<std::ptrdiff_t>(kRewrittenHead));
}

Leftover ResolveCopy(int dir_fd, const std::string& name,
                     const std::string& target, bool remove) {
  const Fd copy(OpenEntry(dir_fd, name));
  struct stat st {};
  // Gone since the listing: its run was done with it.
  if (copy.Get() < 0)
    return errno == ENOENT ? Leftover::kInUse : Leftover::kKept;
  if (!IsRegular(copy.Get(), st)) return Leftover::kNone;
  // A copy is in use while it is written, and while its file's record
  // is held (from before the copy is made to after it is gone).
  if (LockedElsewhere(copy.Get()) || RecordHeld(dir_fd, target)) {
    return Leftover::kInUse;
  }
  // Without its file a copy may be all that is left of it.
  const Fd file(OpenEntry(dir_fd, target));
  struct stat file_st {};
  if (file.Get() < 0 || !IsRegular(file.Get(), file_st)) return Leftover::kKept;
  const auto copy_bytes = ReadWhole(copy.Get(), kLongestFile);
  const auto file_bytes = ReadWhole(file.Get(), kLongestFile);
  if (!copy_bytes || !file_bytes || !StaleCopyOf(*copy_bytes, *file_bytes)) {
    return Leftover::kKept;
  }
  if (!remove || !RemoveIfStill(dir_fd, name, copy.Get()))
    return Leftover::kKept;
  return Leftover::kCleared;
}

// Puts the file where its record says it is to be: the cut, the stamp
// and the mode. False when a step fails; the record then stays.
bool Complete(int fd, const RepairRecord& r, RecordState state) {
  if (state == RecordState::kHeadWritten &&
      ::ftruncate(fd, static_cast<off_t>(r.new_size)) != 0) {
    return false;
  }
  if (state != RecordState::kUntouched) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const timespec times[2] = {st.st_atim, r.mtime};
    if (::futimens(fd, times) != 0) return false;
  }
  return ::fchmod(fd, static_cast<mode_t>(r.mode & 07777)) == 0 &&
         ::fsync(fd) == 0;
}

// The file of a record, for writing: a read-only file is made writable
// by its owner (`lifted`), since the record holds the mode it is to have.
int WritableTarget(int fd, const struct stat& st, int dir_fd,
                   const std::string& target, bool& lifted) {
  int rw = ReopenForWriting(fd, dir_fd, target);
  if (rw < 0 && errno == EACCES && st.st_uid == ::geteuid() &&
      ::fchmod(fd, st.st_mode | S_IWUSR) == 0) {
    lifted = true;
    rw = ReopenForWriting(fd, dir_fd, target);
  }
  return rw;
}

RecordState StateOfFile(int fd, const RepairRecord& r) {
  const auto bytes = ReadWhole(fd, kLongestFile);
  return bytes ? StateAgainst(r, *bytes) : RecordState::kForeign;
}

// Completes the repair of a record's file; the file is left as it was
// when that cannot be done.
Leftover CompleteRecord(int dir_fd, const std::string& record, int record_fd,
                        const std::string& target, int file_fd,
                        const struct stat& st, const RepairRecord& r) {
  const RecordState seen = StateOfFile(file_fd, r);
  if (seen == RecordState::kForeign) return Leftover::kKept;
  // Nothing was changed but perhaps the mode, which the owner puts back
  // without writing.
  if (seen == RecordState::kUntouched) {
    if ((st.st_mode & 07777) != (r.mode & 07777) &&
        ::fchmod(file_fd, static_cast<mode_t>(r.mode & 07777)) != 0) {
      return Leftover::kKept;
    }
    return RemoveIfStill(dir_fd, record, record_fd) ? Leftover::kCleared
                                                    : Leftover::kKept;
  }
  const TerminationHeld held;
  bool lifted = false;
  const Fd rw(WritableTarget(file_fd, st, dir_fd, target, lifted));
  const auto undo = [&](Leftover result) {
    if (lifted) (void)::fchmod(file_fd, st.st_mode & 07777);
    return result;
  };
  if (rw.Get() < 0) return undo(Leftover::kKept);
  if (TakeLock(rw.Get(), LockKind::kExclusive) == LockResult::kBusy) {
    return undo(Leftover::kInUse);
  }
  const RecordState state = StateOfFile(rw.Get(), r);
  if (state == RecordState::kForeign || !Complete(rw.Get(), r, state)) {
    return undo(Leftover::kKept);
  }
  return RemoveIfStill(dir_fd, record, record_fd) ? Leftover::kCleared
                                                  : Leftover::kKept;
}

}  // namespace

Leftover ResolveRecord(int dir_fd, const std::string& record,
                       const std::string& target, bool remove) {
  const Fd rec(OpenEntry(dir_fd, record));
  struct stat rec_st {};
  if (rec.Get() < 0)
    return errno == ENOENT ? Leftover::kInUse : Leftover::kKept;
  if (!IsRegular(rec.Get(), rec_st)) return Leftover::kNone;
  if (LockedElsewhere(rec.Get())) return Leftover::kInUse;
  const auto bytes = ReadWhole(rec.Get(), kLongestFile);
  const std::optional<RepairRecord> r =
      bytes ? DecodeRecord(*bytes) : std::nullopt;
  if (!r) {
    // Written and synced before the first change: a record that cannot
    // be read was never acted on.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - rec_st.st_mtim.tv_sec < kSettledSeconds) {
      return Leftover::kInUse;
    }
    if (!remove || !RemoveIfStill(dir_fd, record, rec.Get()))
      return Leftover::kKept;
    return Leftover::kCleared;
  }
  const Fd file(OpenEntry(dir_fd, target));
  struct stat st {};
  // The name leads to another file, or to none: the record's file has
  // gone, and with it what the record could complete.
  if (file.Get() < 0 || !IsRegular(file.Get(), st) || st.st_dev != r->device ||
      st.st_ino != r->inode) {
    if (!remove || !RemoveIfStill(dir_fd, record, rec.Get()))
      return Leftover::kKept;
    return Leftover::kCleared;
  }
  if (!remove) return Leftover::kKept;
  return CompleteRecord(dir_fd, record, rec.Get(), target, file.Get(), st, *r);
}

Leftover ResolveLeftoverAt(int dir_fd, const std::string& name, bool remove) {
  const std::optional<LeftoverName> parsed = ParseLeftoverName(name);
  if (!parsed) return Leftover::kNone;
  return parsed->kind == LeftoverName::Kind::kCopy
             ? ResolveCopy(dir_fd, name, parsed->target, remove)
             : ResolveRecord(dir_fd, name, parsed->target, remove);
}

}  // namespace velk::posix
