// Committing a repaired file image, all or nothing.
#include "host/posix/posix_repair.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "host/posix/posix_hold.h"
#include "host/posix/posix_leftovers.h"
#include "host/posix/posix_lock.h"
#include "host/posix/posix_metadata.h"
#include "host/posix/posix_recovery.h"
#include "host/posix/unique_fd.h"

namespace velk::posix {
namespace {

constexpr int kTempAttempts = 100;
// The header fields a repair writes lie in the first 24 bytes; they always
// go in the one write, even when they happen to be unchanged.
constexpr std::size_t kHeadBytes = 24;
// Candidates are at most 65,534 bytes; an image is held in memory.
constexpr std::size_t kLongestFile = 16u * 1024u * 1024u;

// How a way of committing ended; kInPlace: the replacement could not be
// made or could not carry everything over, so the change is made in place.
// kBusy: a run of ours kept the file past the wait; kLocked: a lock on
// the file, held by a process not shown to be a run of ours, was kept past
// the wait; kNameTaken: something that is no record of ours holds the
// record's name.
enum class Way {
  kDone,
  kFailed,
  kChanged,
  kInPlace,
  kBusy,
  kLocked,
  kNameTaken
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NameLeadsTo(int dir_fd, const std::string& name, const struct stat& st) {
  struct stat now {};
  return ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(now, st);
}

bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file, by its status, is still as the repair read it: the
// same size and, where known, the same change time. Cheap: made before
// every step that cannot be taken back.
bool StatusAsRead(const RepairTarget& t) {
  struct stat now {};
  return ::fstat(t.fd, &now) == 0 &&
         static_cast<std::uint64_t>(now.st_size) == t.original.size() &&
         (!t.read_ctime.has_value() || SameTime(now.st_ctim, *t.read_ctime));
}

std::string Letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::uint8_t random[kCopyLetters] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                (static_cast<std::uint64_t>(::getpid()) << 20);
    for (std::uint8_t& r : random) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      r = static_cast<std::uint8_t>(seed >> 56);
    }
  }
  std::string letters;
  for (const std::uint8_t r : random) letters += kLetters[r % 26];
  return letters;
}

// The errors that say this directory cannot take a replacement, where
// the change in place still can work.
bool NoRoomForTemp(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ENOSPC || error == EDQUOT || error == EFBIG ||
         error == EMLINK || error == ENAMETOOLONG;
}

bool NoRoom(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

mode_t ModeToKeep(const RepairTarget& t, const struct stat& st) {
  return (t.mode.has_value() ? *t.mode : st.st_mode) & 07777;
}

timespec StampOf(const RepairTarget& t, const struct stat& st) {
  return t.mtime.has_value() ? *t.mtime : st.st_mtim;
}

// ---- the replacement -------------------------------------------------------

// Puts the replacement in the name's place, provided the name still is
// the file that was opened and that file still holds what was read; what
// came out is checked, and anything else (a link or another file swapped
// in, a file changed meanwhile) goes back where it was.
Way SwapIn(const RepairTarget& t, NewFile& temp, const struct stat& st) {
  const int dir = t.dir_fd;
  if (!StatusAsRead(t)) return Way::kChanged;
  if (::renameat2(dir, temp.name.c_str(), dir, t.name.c_str(),
                  RENAME_EXCHANGE) == 0) {
    // The exchange changes the change time: the bytes tell what a write
    // since the look before it did. Once out of the name, the file is
    // left by a new open; one opened before still writes to it.
    const std::optional<std::vector<std::uint8_t>> now =
        ReadWhole(t.fd, kLongestFile);
    if (NameLeadsTo(dir, temp.name, st) && now && Same(*now, t.original)) {
      (void)::unlinkat(dir, temp.name.c_str(), 0);
      temp.named = false;
      return Way::kDone;
    }
    if (::renameat2(dir, temp.name.c_str(), dir, t.name.c_str(),
                    RENAME_EXCHANGE) != 0) {
      // The temporary name now holds what was swapped in: not ours to
      // remove.
      temp.named = false;
      return Way::kFailed;
    }
    return Way::kChanged;
  }
  // The name gone meanwhile (erased by another run): nothing to repair.
  if (errno == ENOENT) return Way::kChanged;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return Way::kFailed;
  }
  // A file system without the exchange: check, then rename over.
  if (!NameLeadsTo(dir, t.name, st)) return Way::kChanged;
  if (::renameat(dir, temp.name.c_str(), dir, t.name.c_str()) != 0) {
    return errno == ENOENT ? Way::kChanged : Way::kFailed;
  }
  temp.named = false;
  return Way::kDone;
}

bool PublishUnique(NewFile& temp, const RepairTarget& t) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    if (Publish(temp, t.dir_fd)) return true;
    if (errno != EEXIST) return false;
    temp.name = CopyName(Letters(), t.name);
  }
  return false;
}

NewFile CreateCopy(const RepairTarget& t) {
  NewFile temp;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = CreateUnseen(t.dir_fd, CopyName(Letters(), t.name));
    if (temp.fd >= 0 || errno != EEXIST) break;
  }
  return temp;
}

// The repaired bytes in a new file that takes the original's owner,
// mode, extended attributes, inode flags and time stamp, synced, then
// exchanged with the original.
Way Replace(const RepairTarget& t, const struct stat& st, unsigned flags,
            int& replacement) {
  NewFile temp = CreateCopy(t);
  if (temp.fd < 0) return NoRoomForTemp(errno) ? Way::kInPlace : Way::kFailed;
  const auto give_up = [&](Way way) {
    Discard(temp, t.dir_fd);
    return way;
  };
  // The flags first: no copy-on-write holds only for a file still empty.
  if (!CarryFlags(temp.fd, flags)) return give_up(Way::kInPlace);
  if (!WriteAllAt(temp.fd, t.image, 0)) {
    return give_up(NoRoom(errno) ? Way::kInPlace : Way::kFailed);
  }
  if (!CarryOwnerModeXattrs(t.fd, st, ModeToKeep(t, st), temp.fd)) {
    return give_up(Way::kInPlace);
  }
  const timespec times[2] = {st.st_atim, StampOf(t, st)};
  if (::futimens(temp.fd, times) != 0 || ::fsync(temp.fd) != 0) {
    return give_up(NoRoom(errno) ? Way::kInPlace : Way::kFailed);
  }
  if (!PublishUnique(temp, t)) {
    return give_up(NoRoomForTemp(errno) ? Way::kInPlace : Way::kFailed);
  }
  const Way swapped = SwapIn(t, temp, st);
  if (swapped != Way::kDone) return give_up(swapped);
  SyncDirectory(t.dir_fd);
  replacement = temp.fd;
  return Way::kDone;
}

// ---- the change in place -------------------------------------------------

// How far from offset 0 the image differs from the original: the head
// that is rewritten. The header fields always go.
std::size_t ChangedHead(std::span<const std::uint8_t> original,
                        std::span<const std::uint8_t> image) {
  std::size_t end = std::min(kHeadBytes, image.size());
  const std::size_t common = std::min(original.size(), image.size());
  for (std::size_t i = common; i > end; --i) {
    if (original[i - 1] != image[i - 1]) return i;
  }
  return end;
}

RepairRecord RecordOf(const RepairTarget& t, const struct stat& st,
                      std::size_t head) {
  RepairRecord r;
  r.name = t.name;
  r.device = st.st_dev;
  r.inode = st.st_ino;
  r.old_size = t.original.size();
  r.new_size = t.image.size();
  r.mtime = StampOf(t, st);
  r.mode = static_cast<std::uint32_t>(ModeToKeep(t, st));
  r.old_head.assign(t.original.begin(),
                    t.original.begin() + static_cast<std::ptrdiff_t>(head));
  r.new_head.assign(t.image.begin(),
                    t.image.begin() + static_cast<std::ptrdiff_t>(head));
  r.cut.assign(t.original.begin() + static_cast<std::ptrdiff_t>(r.new_size),
               t.original.end());
  return r;
}

// Who is to own a record of `st`'s repair: its owner, so that no other
// user could have written it (a run of root hands it over). Nullopt when
// this run cannot give it so.
std::optional<uid_t> RecordOwner(const struct stat& st) {
  if (st.st_uid == ::geteuid()) return kOwnUser;
  if (::geteuid() == 0) return st.st_uid;
  return std::nullopt;
}

// The record of a repair in place, from before the first change to after
// the last. One this run made and could not remove is `left`, for the
// run to name.
class RecordScope {
 public:
  RecordScope(int dir_fd, std::string name, bool& left)
      : dir_fd_(dir_fd), name_(std::move(name)), left_(left) {}
  ~RecordScope() { Remove(); }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

  // A record of a change in place is synced; a replacement's claim is
  // not, since it describes no change.
  [[nodiscard]] bool Write(const RepairRecord& record, const struct stat& st,
                           bool sync = true) {
    const std::optional<uid_t> owner = RecordOwner(st);
    if (!owner) {
      errno = EPERM;
      return false;
    }
    fd_ =
        CreateWhole(dir_fd_, name_, EncodeRecord(record), sync, *owner, &left_);
    return fd_ >= 0;
  }
  // Once the file is as the record says it is to be, or as it was.
  void Remove() {
    if (fd_ < 0) return;
    struct stat mine {};
    // Not synced: a record that a power cut brings back describes a
    // complete repair, and the next run clears it up.
    if (::fstat(fd_, &mine) == 0 && NameLeadsTo(dir_fd_, name_, mine) &&
        ::unlinkat(dir_fd_, name_.c_str(), 0) != 0) {
      left_ = true;
    }
    ::close(fd_);
    fd_ = -1;
  }
  // A change that could not be put back leaves the record for the next run.
  void Keep() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    left_ = true;
  }

 private:
  int dir_fd_;
  std::string name_;
  bool& left_;
  int fd_ = -1;
};

// A record already under the name: another run's at work (waited for
// briefly, then the file is looked at again), or a killed run's, which is
// resolved first. What is no regular file of this run's user (a FIFO, a
// directory, another user's file) is no record of ours: it is never
// waited for, and the repair is not made.
Way RecordInTheWay(const RepairTarget& t, const std::string& record) {
  struct stat named {};
  if (::fstatat(t.dir_fd, record.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Way::kChanged : Way::kFailed;
  }
  if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
    return Way::kNameTaken;
  }
  {
    const UniqueFd fd(
        ::openat(t.dir_fd, record.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return errno == ENOENT ? Way::kChanged : Way::kFailed;
    if (LockedElsewhere(fd.Get())) {
      const LockResult waited = TakeLock(fd.Get(), LockKind::kShared);
      return waited == LockResult::kBusy ? Way::kBusy : Way::kChanged;
    }
  }
  // The resolution needs the file to itself. A record that went meanwhile
  // (its run was done with it), or that another run holds now, leaves the
  // file to be looked at again; only one that must be kept stops the
  // repair.
  DropLock(t.fd);
  return ResolveRecord(t.dir_fd, record, true) == Leftover::kKept
             ? Way::kFailed
             : Way::kChanged;
}

// The replacement under the name's record, so that no two runs replace
// one file at once: another run never sees an outdated copy swapped in,
// even for the moment before it would be swapped back.
Way ReplaceAlone(const RepairTarget& t, const struct stat& st, unsigned flags,
                 int& replacement, bool& left) {
  const std::string record_name = RecordName(t.name);
  RecordScope claim(t.dir_fd, record_name, left);
  RepairRecord record;
  record.name = t.name;
  record.device = st.st_dev;
  record.inode = st.st_ino;
  record.old_size = record.new_size = t.original.size();
  record.mtime = st.st_mtim;
  record.mode = static_cast<std::uint32_t>(ModeToKeep(t, st));
  if (!claim.Write(record, st, false)) {
    if (errno == EEXIST) return RecordInTheWay(t, record_name);
    // No room for the record, and so none for a copy; a change in place,
    // which needs a record too, cannot be made safe either.
    return Way::kFailed;
  }
  if (!NameLeadsTo(t.dir_fd, t.name, st)) return Way::kChanged;
  return Replace(t, st, flags, replacement);
}

// Whether `fd` holds the new head and, after it, the original bytes,
// and nothing more: the file as the first write of the change leaves it,
// with nothing another program wrote meanwhile.
bool HoldsHalfDone(int fd, const RepairTarget& t, std::size_t head) {
  const std::optional<std::vector<std::uint8_t>> now =
      ReadWhole(fd, kLongestFile);
  if (!now || now->size() != t.original.size()) return false;
  const auto bytes = std::span<const std::uint8_t>(*now);
  return Same(bytes.first(head), t.image.first(head)) &&
         Same(bytes.subspan(head), t.original.subspan(head));
}

// Writes the repair through `fd`: the new head, synced, then the cut,
// made only while the file holds nothing but what the repair knows of
// (bytes another program appends would go with the cut).
Way ChangeInPlace(int fd, const RepairTarget& t, std::size_t head) {
  if (!WriteAllAt(fd, t.image.first(head), 0) || ::fdatasync(fd) != 0) {
    return Way::kFailed;
  }
  if (t.image.size() != t.original.size()) {
    if (!HoldsHalfDone(fd, t, head)) return Way::kChanged;
    if (::ftruncate(fd, static_cast<off_t>(t.image.size())) != 0) {
      return Way::kFailed;
    }
  }
  return ::fsync(fd) == 0 ? Way::kDone : Way::kFailed;
}

// After a failed change: the original bytes where they were.
bool PutBack(int fd, const RepairTarget& t, std::size_t head) {
  return WriteAllAt(fd, t.original.first(head), 0) &&
         WriteAllAt(fd, t.original.subspan(t.image.size()),
                    static_cast<off_t>(t.image.size())) &&
         ::fsync(fd) == 0;
}

// Every link sees the repair: the file is changed through its own inode,
// under an exclusive lock (so that another run waits at its check until
// the change is complete), after a record that lets the next run complete
// a change that a kill or a power cut interrupted.
Way RepairInPlace(const RepairTarget& t, const struct stat& st,
                  int& replacement, bool& left) {
  const std::optional<std::vector<std::uint8_t>> now =
      ReadWhole(t.fd, kLongestFile);
  if (!now || !Same(*now, t.original) || !NameLeadsTo(t.dir_fd, t.name, st)) {
    return Way::kChanged;
  }
  const std::size_t head = ChangedHead(t.original, t.image);
  const std::string record_name = RecordName(t.name);
  RecordScope record(t.dir_fd, record_name, left);

  // Write access. A read-only file is made writable by its owner for the
  // change, when the check was asked to clear that, and made so again;
  // the record, which holds the mode to put back, comes first then.
  bool lifted = false;
  UniqueFd fd(ReopenForWriting(t.fd, t.dir_fd, t.name));
  if (!fd.Valid()) {
    if (errno != EACCES || !t.may_lift || st.st_uid != ::geteuid() ||
        (st.st_mode & S_IWUSR) != 0) {
      return Way::kFailed;
    }
    if (!record.Write(RecordOf(t, st, head), st)) {
      return errno == EEXIST ? RecordInTheWay(t, record_name) : Way::kFailed;
    }
    if (::fchmod(t.fd, st.st_mode | S_IWUSR) != 0) return Way::kFailed;
    lifted = true;
    fd.Reset(ReopenForWriting(t.fd, t.dir_fd, t.name));
  }
  const auto give_up = [&](Way way) {
    // Closed first, so that the lock is gone before the mode goes back.
    fd.Reset();
    if (lifted) (void)::fchmod(t.fd, st.st_mode & 07777);
    return way;
  };
  if (!fd.Valid()) return give_up(Way::kFailed);
  // Exclusive from here: a run that shares the file has finished reading.
  // Whatever keeps a lock for longer (a run stopped or at a prompt, or any
  // other process: a shared lock tells nothing of its holder) is not
  // waited for any further: the repair is not made.
  DropLock(t.fd);
  if (TakeLock(fd.Get(), LockKind::kExclusive) == LockResult::kBusy) {
    return give_up(Way::kLocked);
  }
  const std::optional<std::vector<std::uint8_t>> locked =
      ReadWhole(fd.Get(), kLongestFile);
  if (!locked || !Same(*locked, t.original) ||
      !NameLeadsTo(t.dir_fd, t.name, st)) {
    return give_up(Way::kChanged);
  }
  if (!lifted && !record.Write(RecordOf(t, st, head), st)) {
    // Another record under the name is looked into without the lock held,
    // so that a stale one can be resolved.
    const bool taken = errno == EEXIST;
    (void)give_up(Way::kFailed);
    return taken ? RecordInTheWay(t, record_name) : Way::kFailed;
  }
  if (const Way changed = ChangeInPlace(fd.Get(), t, head);
      changed != Way::kDone) {
    // Changed by another program before the cut: only the head is ours
    // to put back; what else it holds stays.
    const bool back = changed == Way::kChanged
                          ? WriteAllAt(fd.Get(), t.original.first(head), 0) &&
                                ::fsync(fd.Get()) == 0
                          : PutBack(fd.Get(), t, head);
    if (!back) record.Keep();
    return give_up(changed);
  }
  const timespec times[2] = {st.st_atim, StampOf(t, st)};
  (void)::futimens(fd.Get(), times);
  if (lifted) (void)::fchmod(fd.Get(), st.st_mode & 07777);
  (void)::fsync(fd.Get());
  record.Remove();
  replacement = fd.Release();
  return Way::kDone;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadWhole(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  // One byte more than the size, to see a file that grew meanwhile.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > static_cast<std::size_t>(st.st_size)) return std::nullopt;
  bytes.resize(done);
  return bytes;
}

int ReopenForWriting(int fd, int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  int rw = ::open(proc_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (rw < 0 && errno == ENOENT) {
    // No /proc: by name, which must still lead to the same file.
    rw = ::openat(dir_fd, name.c_str(),
                  O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (rw < 0) return -1;
  struct stat again {};
  if (::fstat(rw, &again) != 0 || !SameFile(again, st)) {
    ::close(rw);
    errno = ESTALE;
    return -1;
  }
  return rw;
}

RepairOutcome CommitRepair(const RepairTarget& target) {
  const TerminationHeld held;
  struct stat st {};
  if (::fstat(target.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A file whose last name has gone is no longer in the tree.
  if (st.st_nlink == 0) return {StepResult::kChanged, -1};
  // Changed since the repair read it (bytes appended, say): a commit of
  // that reading would lose what changed.
  if (!StatusAsRead(target)) return {StepResult::kChanged, -1};
  const unsigned flags = InodeFlags(target.fd);
  // A repair only ever cuts a file; one that would extend it is refused.
  if (FrozenFlags(flags) || target.image.size() > target.original.size()) {
    return {};
  }

  int replacement = -1;
  bool left = false;
  // Replacing one of several links would leave the others infected.
  Way way = st.st_nlink > 1
                ? Way::kInPlace
                : ReplaceAlone(target, st, flags, replacement, left);
  if (way == Way::kInPlace) way = RepairInPlace(target, st, replacement, left);
  RepairOutcome outcome;
  outcome.record_left = left;
  switch (way) {
    case Way::kDone:
      outcome.result = StepResult::kDone;
      outcome.replacement_fd = replacement;
      break;
    case Way::kChanged:
      outcome.result = StepResult::kChanged;
      break;
    case Way::kBusy:
      outcome.result = StepResult::kBusy;
      break;
    case Way::kLocked:
      outcome.result = StepResult::kLockedElsewhere;
      break;
    case Way::kNameTaken:
      outcome.result = StepResult::kRecordNameTaken;
      break;
    case Way::kFailed:
    case Way::kInPlace:
      break;
  }
  return outcome;
}

}  // namespace velk::posix
