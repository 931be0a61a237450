// The baits' place on the host: a private directory under $TMPDIR (or
// /tmp), made for the generic test and removed after it, so that a run
// killed while a bait exists leaves it there and never in the user's
// directory.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/posix/posix_files.h"

namespace velk::posix {
namespace {

// An absolute $TMPDIR, else /tmp.
std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  if (base != nullptr && base[0] == '/') return base;
  return "/tmp";
}

// Removes every entry of the directory but subdirectories: the test makes
// none, and nobody else can write into a directory only its owner may.
void RemoveEntries(int dir_fd) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    (void)::unlinkat(fd, name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace

bool PosixFiles::EnterBaitPlace() {
  if (!bait_place_.empty()) return true;
  std::string place = TemporaryBase() + "/velkscan-baits-XXXXXX";
  if (::mkdtemp(place.data()) == nullptr) return false;  // mode 0700
  auto stack = std::make_unique<DirectoryStack>();
  if (stack->Change(place, false) != 0) {
    (void)::rmdir(place.c_str());
    (void)::fchdir(directory_.Fd());
    return false;
  }
  directory_.Exchange(*stack);  // the stack now holds the user's directory
  user_directory_ = std::move(stack);
  bait_place_ = std::move(place);
  return true;
}

void PosixFiles::LeaveBaitPlace() {
  if (bait_place_.empty()) return;
  RemoveEntries(directory_.Fd());
  directory_.Exchange(*user_directory_);
  user_directory_.reset();
  (void)::rmdir(bait_place_.c_str());
  bait_place_.clear();
}

}  // namespace velk::posix
