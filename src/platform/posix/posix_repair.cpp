// Committing a repaired file image, all or nothing.
#include "platform/posix/posix_repair.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace velk::posix {
namespace {

constexpr int kTempAttempts = 100;
// The header fields a repair writes lie in the first 24 bytes; they always
// go in the one write, even when they happen to be unchanged.
constexpr std::size_t kHeadBytes = 24;

// Holds back the signals that end the program at once (and Ctrl-C, which
// is only noted) while a repair is committed, so that a termination
// request finds the file old or new and no temporary file beside it.
// Only SIGKILL and a power cut remain.
class TerminationHeld {
 public:
  TerminationHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~TerminationHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  sigset_t saved_{};
};

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string TempName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::uint8_t random[6] = {};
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
  std::string name = kRepairTempPrefix;
  for (const std::uint8_t r : random) name += kLetters[r % 26];
  return name;
}

// The errors that say this directory cannot take a temporary file, where
// the in-place form still can work.
bool NoRoomForTemp(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ENOSPC || error == EDQUOT || error == EMLINK ||
         error == ENAMETOOLONG;
}

void SyncDirectory(int dir_fd) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

timespec StampOf(const RepairTarget& target, const struct stat& st) {
  return target.mtime.has_value() ? *target.mtime : st.st_mtim;
}

RepairOutcome RepairInPlace(const RepairTarget& target, const struct stat& st) {
  const auto& original = target.original;
  const auto& image = target.image;
  std::size_t end = std::min(kHeadBytes, image.size());
  const std::size_t common = std::min(original.size(), image.size());
  for (std::size_t i = common; i > end; --i) {
    if (original[i - 1] != image[i - 1]) {
      end = i;
      break;
    }
  }
  if (image.size() > original.size()) end = image.size();
  const auto restore = [&] {
    (void)WriteAll(target.fd, original.first(std::min(end, original.size())),
                   0);
    (void)::ftruncate(target.fd, static_cast<off_t>(original.size()));
  };
  if (!WriteAll(target.fd, image.first(end), 0)) {
    restore();
    return {};
  }
  if (image.size() < original.size() &&
      ::ftruncate(target.fd, static_cast<off_t>(image.size())) != 0) {
    restore();
    return {};
  }
  (void)::fsync(target.fd);
  const timespec times[2] = {st.st_atim, StampOf(target, st)};
  (void)::futimens(target.fd, times);
  return {true, -1};
}

struct TempFile {
  int fd = -1;
  int error = 0;
  std::string name;
};

TempFile CreateTemp(int dir_fd) {
  TempFile temp;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp.name = TempName();
    temp.fd =
        ::openat(dir_fd, temp.name.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (temp.fd >= 0 || errno != EEXIST) break;
  }
  temp.error = temp.fd < 0 ? errno : 0;
  return temp;
}

// Puts the temporary file in the name's place, provided the name still is
// the file that was opened; false with everything as it was otherwise.
// `temp_is_ours` turns false when the temporary name could not be given
// back to the temporary file, so that nothing else is removed under it.
bool SwapIn(const RepairTarget& target, const TempFile& temp,
            const struct stat& st, bool& temp_is_ours) {
  const int dir = target.dir_fd;
  struct stat now {};
  if (::renameat2(dir, temp.name.c_str(), dir, target.name.c_str(),
                  RENAME_EXCHANGE) == 0) {
    // What came out must be the file that was opened; anything else (a
    // link or another file swapped in) goes back where it was.
    if (::fstatat(dir, temp.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, st)) {
      temp_is_ours = ::renameat2(dir, temp.name.c_str(), dir,
                                 target.name.c_str(), RENAME_EXCHANGE) == 0;
      return false;
    }
    (void)::unlinkat(dir, temp.name.c_str(), 0);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the exchange: check, then rename over.
  if (::fstatat(dir, target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, st)) {
    return false;
  }
  return ::renameat(dir, temp.name.c_str(), dir, target.name.c_str()) == 0;
}

}  // namespace

RepairOutcome CommitRepair(const RepairTarget& target) {
  const TerminationHeld held;
  struct stat st {};
  if (::fstat(target.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink == 0) {
    return {};
  }
  // Replacing one of several links would leave the others infected.
  if (st.st_nlink > 1) return RepairInPlace(target, st);

  TempFile temp = CreateTemp(target.dir_fd);
  if (temp.fd < 0) {
    return NoRoomForTemp(temp.error) ? RepairInPlace(target, st)
                                     : RepairOutcome{};
  }
  const auto discard = [&] {
    ::close(temp.fd);
    (void)::unlinkat(target.dir_fd, temp.name.c_str(), 0);
  };
  if (!WriteAll(temp.fd, target.image, 0)) {
    const int error = errno;
    discard();
    return error == ENOSPC || error == EDQUOT ? RepairInPlace(target, st)
                                              : RepairOutcome{};
  }
  // The owner first: a change of owner clears the set-id bits.
  (void)::fchown(temp.fd, st.st_uid, st.st_gid);
  const timespec times[2] = {st.st_atim, StampOf(target, st)};
  if (::fchmod(temp.fd, st.st_mode & 07777) != 0 ||
      ::futimens(temp.fd, times) != 0 || ::fsync(temp.fd) != 0) {
    discard();
    return {};
  }
  bool temp_is_ours = true;
  if (!SwapIn(target, temp, st, temp_is_ours)) {
    if (temp_is_ours) {
      discard();
    } else {
      ::close(temp.fd);
    }
    return {};
  }
  SyncDirectory(target.dir_fd);
  return {true, temp.fd};
}

}  // namespace velk::posix
