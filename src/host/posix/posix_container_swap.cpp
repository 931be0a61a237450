// The exchange of a rewritten container for the one that was checked.
#include "host/posix/posix_container_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/posix/posix_backup.h"
#include "host/posix/posix_metadata.h"

namespace velk::posix {
namespace {

constexpr int kTempAttempts = 100;
constexpr std::size_t kChunk = 1u << 20;

std::string Letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::uint8_t random[kCopyLetters] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    for (std::size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<std::uint8_t>(::getpid() >> (i % 4 * 8));
    }
  }
  std::string letters;
  for (const std::uint8_t r : random) letters += kLetters[r % 26];
  return letters;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool NameLeadsTo(int dir_fd, const std::string& name, const struct stat& st) {
  struct stat now {};
  return ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(now, st);
}

// The container under its name is still the file checked, unchanged by
// its status: device, inode, size and change time.
bool StillAsChecked(const ContainerPlace& p) {
  struct stat now {};
  return ::fstat(p.fd, &now) == 0 && SameFile(now, p.checked) &&
         now.st_size == p.checked.st_size &&
         SameTime(now.st_ctim, p.checked.st_ctim) &&
         NameLeadsTo(p.dir_fd, p.name, p.checked);
}

bool PublishUnique(NewFile& copy, const ContainerPlace& p) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    if (Publish(copy, p.dir_fd)) return true;
    if (errno != EEXIST) return false;
    copy.name = CopyName(Letters(), p.name);
  }
  return false;
}

// The exchange, and the look at what came out: the checked file, still
// holding the bytes that were checked; anything else goes back.
StepResult Exchange(const ContainerPlace& p, NewFile& copy) {
  if (!StillAsChecked(p)) return StepResult::kChanged;
  if (::renameat2(p.dir_fd, copy.name.c_str(), p.dir_fd, p.name.c_str(),
                  RENAME_EXCHANGE) != 0) {
    return errno == ENOENT ? StepResult::kChanged : StepResult::kFailed;
  }
  // The exchange changes the change time: the bytes tell what a write
  // since the look before it did.
  if (NameLeadsTo(p.dir_fd, copy.name, p.checked) &&
      DigestOf(p.fd) == p.checked_sha256) {
    (void)::unlinkat(p.dir_fd, copy.name.c_str(), 0);
    copy.named = false;
    return StepResult::kDone;
  }
  if (::renameat2(p.dir_fd, copy.name.c_str(), p.dir_fd, p.name.c_str(),
                  RENAME_EXCHANGE) != 0) {
    // The temporary name holds what was swapped in: not ours to remove.
    copy.named = false;
    return StepResult::kFailed;
  }
  return StepResult::kChanged;
}

}  // namespace

NewFile StartContainerCopy(const ContainerPlace& place) {
  NewFile copy;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    copy = CreateUnseen(place.dir_fd, CopyName(Letters(), place.name));
    if (copy.fd >= 0 || errno != EEXIST) break;
  }
  // The flags while the file is still empty: no copy-on-write holds only
  // then.
  if (copy.fd >= 0 && !CarryFlags(copy.fd, InodeFlags(place.fd))) {
    Discard(copy, place.dir_fd);
    copy.fd = -1;
  }
  return copy;
}

std::string DigestOf(int fd) {
  Sha256 sha;
  std::vector<std::uint8_t> chunk(kChunk);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    sha.Add(std::span(chunk).first(static_cast<std::size_t>(n)));
    at += n;
  }
  return sha.HexDigest();
}

bool CopyContainer(const ContainerPlace& place, const NewFile& copy,
                   std::string& sha256) {
  Sha256 sha;
  std::vector<std::uint8_t> chunk(kChunk);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(place.fd, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const auto got = std::span(chunk).first(static_cast<std::size_t>(n));
    if (!WriteAllAt(copy.fd, got, at)) return false;
    sha.Add(got);
    at += n;
  }
  sha256 = sha.HexDigest();
  return at == place.checked.st_size;
}

StepResult SwapContainer(const ContainerPlace& place, NewFile& copy) {
  const auto give_up = [&](StepResult result) {
    Discard(copy, place.dir_fd);
    return result;
  };
  if (place.checked.st_nlink > 1 || FrozenFlags(InodeFlags(place.fd))) {
    return give_up(StepResult::kFailed);
  }
  const struct stat& st = place.checked;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (!CarryOwnerModeXattrs(place.fd, st, st.st_mode & 07777, copy.fd) ||
      ::futimens(copy.fd, times) != 0 || ::fsync(copy.fd) != 0) {
    return give_up(StepResult::kFailed);
  }
  if (!StillAsChecked(place)) return give_up(StepResult::kChanged);
  if (!PublishUnique(copy, place)) return give_up(StepResult::kFailed);
  const StepResult swapped = Exchange(place, copy);
  if (swapped == StepResult::kDone) SyncDirectory(place.dir_fd);
  Discard(copy, place.dir_fd);
  return swapped;
}

}  // namespace velk::posix
