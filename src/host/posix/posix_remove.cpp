// Removing a name only while it leads to a given file.
#include "host/posix/posix_remove.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace velk::posix {
namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kLetters = 6;
// The directory an entry is moved into; what had to be kept aside because
// its own name was taken meanwhile; and, where no directory can be made,
// the name an entry is moved to beside its own.
constexpr const char* kPlacePrefix = ".velkscan-erase-";
constexpr const char* kKeptPrefix = ".velkscan-kept-";

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Letters() {
  std::uint8_t random[kLetters] = {};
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
  for (const std::uint8_t r : random) {
    letters += static_cast<char>('a' + r % 26);
  }
  return letters;
}

// A directory of our own beside the name: made by us, 0700, empty. What
// lies in it nobody else (but root) can rename, replace or remove.
class Place {
 public:
  explicit Place(int dir_fd) : dir_fd_(dir_fd) {}
  ~Place() { Remove(); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  [[nodiscard]] bool Make() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      name_ = kPlacePrefix + Letters();
      if (::mkdirat(dir_fd_, name_.c_str(), 0700) == 0) break;
      if (errno != EEXIST) return false;
      name_.clear();
    }
    if (name_.empty()) return false;
    fd_ = ::openat(dir_fd_, name_.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Another directory swapped in between the two calls is not ours.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700 &&
        st.st_nlink == 2) {
      // Held while in use, so that a walk that meets it (this run's or
      // another's) leaves it alone; one a killed run left is walked.
      (void)::flock(fd_, LOCK_EX | LOCK_NB);
      return true;
    }
    if (fd_ >= 0) {
      ::close(fd_);
    } else {
      // Ours, most likely, and empty: not left behind.
      (void)::unlinkat(dir_fd_, name_.c_str(), AT_REMOVEDIR);
    }
    fd_ = -1;
    return false;
  }
  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  // Only while the name still leads to it; it is empty by then.
  void Remove() {
    if (fd_ < 0) return;
    struct stat mine {
    }, named{};
    if (::fstat(fd_, &mine) == 0 &&
        ::fstatat(dir_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(mine, named)) {
      (void)::unlinkat(dir_fd_, name_.c_str(), AT_REMOVEDIR);
    }
    ::close(fd_);
    fd_ = -1;
  }

  int dir_fd_;
  int fd_ = -1;
  std::string name_;
};

// Moves `from` of `from_fd` to `to` of `to_fd`, never over an entry
// there. `private_to`: nobody else can make an entry at `to`, so a plain
// rename stands in where the file system has no RENAME_NOREPLACE.
int MoveNoReplace(int from_fd, const std::string& from, int to_fd,
                  const std::string& to, bool private_to) {
  if (::renameat2(from_fd, from.c_str(), to_fd, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  if (!private_to || errno != EINVAL) return -1;
  return ::renameat(from_fd, from.c_str(), to_fd, to.c_str());
}

// What was moved out was not the file: it goes back under its name, or,
// when that name was taken meanwhile, under a name that says it was kept.
RemovalResult PutBack(int at_fd, const std::string& at, int dir_fd,
                      const std::string& name) {
  RemovalResult result{Removal::kOther, 0, {}};
  if (MoveNoReplace(at_fd, at, dir_fd, name, false) == 0) return result;
  for (int attempt = 0; errno == EEXIST && attempt < kNameAttempts; ++attempt) {
    const std::string kept = kKeptPrefix + Letters() + "-" + name;
    if (MoveNoReplace(at_fd, at, dir_fd, kept, false) == 0) {
      result.kept_as = kept;
      return result;
    }
  }
  // Left where it was moved (the caller names that place).
  result.error = errno;
  return result;
}

}  // namespace

bool IsRemovalPlace(std::string_view name) {
  return name.starts_with(kPlacePrefix);
}

bool RemovalPlaceInUse(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

RemovalResult RemoveNameOf(int dir_fd, const std::string& name,
                           const struct stat& file) {
  Place place(dir_fd);
  const bool in_place = place.Make();
  // Where no directory can be made (a full disk, a link limit), the entry
  // goes to a name of our own beside it: others could reach that name,
  // but only by finding it first.
  const int to_fd = in_place ? place.Fd() : dir_fd;
  std::string to = in_place ? name : kPlacePrefix + Letters() + "-" + name;
  int moved = MoveNoReplace(dir_fd, name, to_fd, to, in_place);
  for (int attempt = 0;
       moved != 0 && !in_place && errno == EEXIST && attempt < kNameAttempts;
       ++attempt) {
    to = kPlacePrefix + Letters() + "-" + name;
    moved = MoveNoReplace(dir_fd, name, to_fd, to, false);
  }
  if (moved != 0) {
    const int error = errno;
    return {error == ENOENT ? Removal::kGone : Removal::kFailed, error, {}};
  }
  struct stat now {};
  if (::fstatat(to_fd, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, file)) {
    RemovalResult back = PutBack(to_fd, to, dir_fd, name);
    if (back.error != 0) back.kept_as = in_place ? place.Name() + "/" + to : to;
    return back;
  }
  if (::unlinkat(to_fd, to.c_str(), 0) != 0) {
    const int error = errno;
    (void)PutBack(to_fd, to, dir_fd, name);
    return {Removal::kFailed, error, {}};
  }
  return {Removal::kRemoved, 0, {}};
}

}  // namespace velk::posix
