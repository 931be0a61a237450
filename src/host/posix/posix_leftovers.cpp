// Leftovers of killed repairs: stale copies and unfinished repairs.
#include "host/posix/posix_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "host/posix/posix_hold.h"
#include "host/posix/posix_lock.h"
#include "host/posix/posix_recovery.h"
#include "host/posix/posix_repair.h"
#include "host/posix/unique_fd.h"

namespace velk::posix {
namespace {

// Leftovers and their files are candidates, far below this.
constexpr std::size_t kLongestFile = 16u * 1024u * 1024u;
// A repair rewrites only bytes before this offset; beyond it a copy and
// its file agree, whichever of the two was repaired.
constexpr std::size_t kRewrittenHead = 24;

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

// The file a leftover belongs to, by the leftover's name: the name it
// spells, or for a shortened one the entry whose name makes it. Nullopt
// when there is none.
std::optional<std::string> TargetOf(int dir_fd, const LeftoverName& parsed) {
  struct stat st {};
  if (!parsed.shortened ||
      ::fstatat(dir_fd, parsed.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return parsed.target;
  }
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string_view stem =
      std::string_view(parsed.target).substr(0, kShortenedStem);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > kShortenedLength && name.starts_with(stem) &&
        NameFits(parsed, name)) {
      found = std::string(name);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Only a record that this program wrote is acted on: a regular file of
// one link that only its owner may read or write, written by the owner
// of its file (a run repairing another user's file in place hands the
// record to that owner before it names it). A record that the file's
// owner could not have written, nor root, never changes the file.
bool TrustedRecord(const struct stat& record, const struct stat& file) {
  return S_ISREG(record.st_mode) && record.st_nlink == 1 &&
         (record.st_mode & 07077) == 0 && record.st_uid == file.st_uid;
}

// A record that changes nothing (it cannot be read, or its file has gone)
// is removed only when this user or the file's owner wrote it.
bool RemovableRecord(int dir_fd, const struct stat& record,
                     const LeftoverName& parsed) {
  if (!S_ISREG(record.st_mode) || record.st_nlink != 1 ||
      (record.st_mode & 07077) != 0) {
    return false;
  }
  if (record.st_uid == ::geteuid()) return true;
  const std::optional<std::string> target = TargetOf(dir_fd, parsed);
  struct stat file {};
  return target &&
         ::fstatat(dir_fd, target->c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(file.st_mode) && file.st_uid == record.st_uid;
}

// The mode a record may give: the file's own, with the owner's write
// permission as the record has it. A repair only ever lifts and puts back
// that one permission; nothing else, a set-ID bit least of all, is ever
// given through a record.
mode_t ModeThrough(const struct stat& st, const RepairRecord& r) {
  constexpr mode_t kOwnerWrite = S_IWUSR;
  return static_cast<mode_t>((st.st_mode & 07777 & ~kOwnerWrite) |
                             (r.mode & kOwnerWrite));
}

bool RecordHeld(int dir_fd, const std::string& target) {
  const UniqueFd record(OpenEntry(dir_fd, RecordName(target)));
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
                     const LeftoverName& parsed, bool remove) {
  const UniqueFd copy(OpenEntry(dir_fd, name));
  struct stat st {};
  // Gone since the listing: its run was done with it.
  if (copy.Get() < 0)
    return errno == ENOENT ? Leftover::kInUse : Leftover::kKept;
  if (!IsRegular(copy.Get(), st)) return Leftover::kNone;
  if (LockedElsewhere(copy.Get())) return Leftover::kInUse;
  // Without its file a copy may be all that is left of it.
  const std::optional<std::string> target = TargetOf(dir_fd, parsed);
  if (!target) return Leftover::kKept;
  // A copy is in use while it is written, and while its file's record
  // is held (from before the copy is made to after it is gone).
  if (RecordHeld(dir_fd, *target)) return Leftover::kInUse;
  const UniqueFd file(OpenEntry(dir_fd, *target));
  struct stat file_st {};
  if (file.Get() < 0 || !IsRegular(file.Get(), file_st)) return Leftover::kKept;
  // Only a copy that this program made for the file goes: one link, the
  // file's owner (a copy takes it before it is named, where the file
  // system has unnamed files) or this user's.
  if (st.st_nlink != 1 ||
      (st.st_uid != file_st.st_uid && st.st_uid != ::geteuid())) {
    return Leftover::kKept;
  }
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
// and the owner's write permission. False when a step fails; the record
// then stays.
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
  struct stat now {};
  return ::fstat(fd, &now) == 0 && ::fchmod(fd, ModeThrough(now, r)) == 0 &&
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
    if ((st.st_mode & 07777) != ModeThrough(st, r) &&
        ::fchmod(file_fd, ModeThrough(st, r)) != 0) {
      return Leftover::kKept;
    }
    return RemoveIfStill(dir_fd, record, record_fd) ? Leftover::kCleared
                                                    : Leftover::kKept;
  }
  const TerminationHeld held;
  bool lifted = false;
  const UniqueFd rw(WritableTarget(file_fd, st, dir_fd, target, lifted));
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

Leftover ResolveRecord(int dir_fd, const std::string& record, bool remove) {
  const std::optional<LeftoverName> parsed = ParseLeftoverName(record);
  if (!parsed || parsed->kind != LeftoverName::Kind::kRecord) {
    return Leftover::kNone;
  }
  const UniqueFd rec(OpenEntry(dir_fd, record));
  struct stat rec_st {};
  if (rec.Get() < 0)
    return errno == ENOENT ? Leftover::kInUse : Leftover::kKept;
  if (!IsRegular(rec.Get(), rec_st)) return Leftover::kNone;
  // A run holds its record locked from the moment it is made; one nobody
  // holds is a killed run's, or one that its run could not remove.
  if (LockedElsewhere(rec.Get())) return Leftover::kInUse;
  const auto bytes = ReadWhole(rec.Get(), kLongestFile);
  const std::optional<RepairRecord> r =
      bytes ? DecodeRecord(*bytes) : std::nullopt;
  if (!r) {
    // Written and synced before the first change: a record that cannot
    // be read was never acted on.
    if (!remove || !RemovableRecord(dir_fd, rec_st, *parsed) ||
        !RemoveIfStill(dir_fd, record, rec.Get())) {
      return Leftover::kKept;
    }
    return Leftover::kCleared;
  }
  // The record names its file, and its name is made from that name.
  const std::string target = r->name.empty() ? parsed->target : r->name;
  if (!r->name.empty() && !NameFits(*parsed, r->name)) return Leftover::kKept;
  const UniqueFd file(OpenEntry(dir_fd, target));
  struct stat st {};
  // The name leads to another file, or to none: the record's file has
  // gone, and with it what the record could complete.
  if (file.Get() < 0 || !IsRegular(file.Get(), st) || st.st_dev != r->device ||
      st.st_ino != r->inode) {
    if (!remove || !RemovableRecord(dir_fd, rec_st, *parsed) ||
        !RemoveIfStill(dir_fd, record, rec.Get())) {
      return Leftover::kKept;
    }
    return Leftover::kCleared;
  }
  if (!remove || !TrustedRecord(rec_st, st)) return Leftover::kKept;
  return CompleteRecord(dir_fd, record, rec.Get(), target, file.Get(), st, *r);
}

Leftover ResolveLeftoverAt(int dir_fd, const std::string& name, bool remove) {
  const std::optional<LeftoverName> parsed = ParseLeftoverName(name);
  if (!parsed) return Leftover::kNone;
  return parsed->kind == LeftoverName::Kind::kCopy
             ? ResolveCopy(dir_fd, name, *parsed, remove)
             : ResolveRecord(dir_fd, name, remove);
}

}  // namespace velk::posix
