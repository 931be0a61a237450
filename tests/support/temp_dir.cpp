// A temporary directory on the host for tests.
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velk::testing {
namespace {

// Makes a uniquely named directory for a test, fills and inspects it, and deletes it when the
// TempDir goes out of scope. The constructor stores the resolved path, the member helpers build
// their paths on it through operator/, and the destructor hands it to RemoveTree, which starts
// this recursion. Deletion and MakeDeepFile go one name at a time below directory descriptors, so
// tree depth is not bound by the longest path a system call takes. TempDir's own failures are
// recorded in gtest without stopping the test. ChownTree passes its arguments through variables
// shared by the process, so two calls must not overlap.
bool RemoveBelow(int parent, const char* name) {
  struct stat st {};
  // An entry that is already gone counts as removed.
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  // The status is that of a link itself, so a link to a directory is unlinked here and its target
  // stays untouched.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0;
  // A directory without write or search permission cannot be emptied.
  (void)::fchmodat(parent, name, 0700, 0);
  // O_NOFOLLOW makes the open fail if the name is a link by now.
  const int fd =
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns fd and closedir closes it; on failure fd still has to be closed by
  // hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // Collect first: removing while reading may skip entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  bool ok = true;
  // The recursive call stands left of && so that the remaining children are still tried after one
  // fails.
  for (const std::string& child : names)
    ok = RemoveBelow(::dirfd(dir), child.c_str()) && ok;
  ::closedir(dir);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that did not open yields no characters, so an unreadable file and an empty one both
  // give an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteFileBytes(const std::string& path,
                    const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "opendir " << dir << ": " << std::strerror(errno);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  // readdir returns names in no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void MakeDeepFile(const std::string& root, std::size_t length,
                  const std::string& name) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << root;
  // Each pass adds a slash and a name of at most 200 bytes. From a 10-byte root to length 300, the
  // names have 200 and 88 bytes, and `at` goes 10, 211, 300. A root already that long gets the
  // file directly.
  for (std::size_t at = root.size(); at < length;) {
    const std::size_t part = std::min<std::size_t>(200, length - at - 1);
    const std::string dir(part, 'n');
    ASSERT_EQ(::mkdirat(fd, dir.c_str(), 0755), 0);
    const int next =
        ::openat(fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    at += 1 + part;
  }
  const int file =
      ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(fd);
  ASSERT_GE(file, 0);
  ::close(file);
}

bool RemoveTree(const std::string& path) {
  // AT_FDCWD resolves a relative path from the current directory; the levels below use bare names.
  return RemoveBelow(AT_FDCWD, path.c_str());
}

namespace {
// The nftw callback takes no argument of the caller's, so owner, group and result travel through
// these.
uid_t chown_uid = 0;
gid_t chown_gid = 0;
bool chown_ok = true;

int ChownEntry(const char* path, const struct stat*, int, FTW*) {
  if (::lchown(path, chown_uid, chown_gid) != 0) chown_ok = false;
  // Zero keeps the walk going after a failed entry; chown_ok remembers the failure.
  return 0;
}
}  // namespace

bool ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  chown_uid = uid;
  chown_gid = gid;
  chown_ok = true;
  return ::nftw(path.c_str(), ChownEntry, 64, FTW_PHYS) == 0 && chown_ok;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/velk-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    // path_ stays empty, which tells the destructor that there is nothing to remove.
    return;
  }
  char* real = ::realpath(buffer.data(), nullptr);
  path_ = real != nullptr ? real : buffer.data();
  std::free(real);
}

TempDir::~TempDir() {
  if (!path_.empty() && !RemoveTree(path_)) {
    ADD_FAILURE() << "could not remove " << path_;
  }
}

std::string TempDir::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

void TempDir::MakeDir(const std::string& relative, mode_t mode) const {
  if (::mkdir((*this / relative).c_str(), mode) != 0) {
    ADD_FAILURE() << "mkdir " << relative << ": " << std::strerror(errno);
  }
}

void TempDir::Write(const std::string& relative,
                    const std::vector<std::uint8_t>& bytes, mode_t mode) const {
  // The file is opened with owner access and gets `mode` last, through fchmod, so the umask does
  // not trim it and a replaced file gets it too.
  const std::string full = *this / relative;
  const int fd =
      ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "create " << relative << ": " << std::strerror(errno);
    return;
  }
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) !=
                            static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "write " << relative;
  }
  (void)::fchmod(fd, mode);
  ::close(fd);
}

void TempDir::Write(const std::string& relative, const std::string& text,
                    mode_t mode) const {
  Write(relative, std::vector<std::uint8_t>(text.begin(), text.end()), mode);
}

void TempDir::Symlink(const std::string& target,
                      const std::string& relative) const {
  if (::symlink(target.c_str(), (*this / relative).c_str()) != 0) {
    ADD_FAILURE() << "symlink " << relative << ": " << std::strerror(errno);
  }
}

std::vector<std::uint8_t> TempDir::Read(const std::string& relative) const {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open((*this / relative).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "open " << relative << ": " << std::strerror(errno);
    return bytes;
  }
  std::uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

bool TempDir::Exists(const std::string& relative) const {
  struct stat st {};
  // lstat makes a dangling link count as existing.
  return ::lstat((*this / relative).c_str(), &st) == 0;
}

// An open descriptor leads back even if the directory is renamed meanwhile.
CurrentDirectoryGuard::CurrentDirectoryGuard()
    : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

CurrentDirectoryGuard::~CurrentDirectoryGuard() {
  if (fd_ >= 0) {
    (void)::fchdir(fd_);
    ::close(fd_);
  }
}

}  // namespace velk::testing
