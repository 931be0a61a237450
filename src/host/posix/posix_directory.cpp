// The current directory as a chain of open directory descriptors.
#include "host/posix/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/platform/target.h"

namespace velk::posix {
namespace {

// A path text of kPathCapacity bytes may have been cut, and the kernel
// takes at most PATH_MAX bytes with the terminator: one byte less.
constexpr std::size_t kLongestPath = kPathCapacity - 1;

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

int OpenDirectoryAt(int parent, const char* name, bool follow_links,
                    struct stat* status) {
  const int nofollow = follow_links ? 0 : O_NOFOLLOW;
  UniqueFd fd(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
  if (!fd.Valid() && errno == EACCES) {
    fd.Reset(
        ::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow));
  }
  if (!fd.Valid()) return -1;
  // A path-only descriptor with O_NOFOLLOW may name the link itself.
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fd.Reset();
    errno = ENOTDIR;
    return -1;
  }
  if (status != nullptr) *status = st;
  return fd.Release();
}

DirectoryStack::DirectoryStack() {
  if (Reset(".") != 0 && Reset("/") != 0) path_ = "/";
}

DirectoryStack::~DirectoryStack() { CloseAll(); }

void DirectoryStack::CloseAll() { levels_.clear(); }

void DirectoryStack::Exchange(DirectoryStack& other) {
  levels_.swap(other.levels_);
  path_.swap(other.path_);
  if (!levels_.empty()) (void)::fchdir(levels_.back().fd.Get());
}

int DirectoryStack::Fd() const {
  return levels_.empty() ? -1 : levels_.back().fd.Get();
}

bool DirectoryStack::Identity(dev_t& dev, ino_t& ino) const {
  if (levels_.empty()) return false;
  dev = levels_.back().dev;
  ino = levels_.back().ino;
  return true;
}

int DirectoryStack::OpenBelow(int parent, const char* name, bool follow_links,
                              struct stat* status) const {
  int fd = OpenDirectoryAt(parent, name, follow_links, status);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && give_back_ != nullptr &&
      give_back_(give_back_context_)) {
    fd = OpenDirectoryAt(parent, name, follow_links, status);
  }
  return fd;
}

bool DirectoryStack::OnStack(dev_t dev, ino_t ino) const {
  for (const Level& level : levels_) {
    if (level.dev == dev && level.ino == ino) return true;
  }
  return false;
}

int DirectoryStack::Change(std::string_view path, bool walk_form) {
  if (path == "..") return Leave();
  if (walk_form && IsWalkStep(path)) {
    const std::size_t prefix = path_ == "/" ? 0 : path_.size();
    return Enter(path.substr(prefix + 1));
  }
  return Reset(path);
}

bool DirectoryStack::IsWalkStep(std::string_view path) const {
  if (levels_.empty()) return false;
  const std::string_view prefix =
      path_ == "/" ? std::string_view{} : std::string_view{path_};
  return path.size() > prefix.size() + 1 &&
         path.substr(0, prefix.size()) == prefix &&
         path[prefix.size()] == '/' &&
         IsPlainName(path.substr(prefix.size() + 1));
}

int DirectoryStack::Enter(std::string_view name) {
  const std::size_t length =
      (path_ == "/" ? 0 : path_.size()) + 1 + name.size();
  if (length > kLongestPath) return ENAMETOOLONG;
  const std::string text(name);
  // The status is of the descriptor itself, taken after the open: what
  // the chain records is what was entered.
  struct stat st {};
  UniqueFd fd(OpenBelow(Fd(), text.c_str(), false, &st));
  if (!fd.Valid()) return errno;
  // A directory already on the chain (a bind mount, a hard-linked
  // directory) would lead the walk round in a circle.
  int error = 0;
  if (OnStack(st.st_dev, st.st_ino)) {
    error = ELOOP;
  } else if (::fchdir(fd.Get()) != 0) {
    error = errno;
  }
  if (error != 0) return error;
  if (path_ != "/") path_ += '/';
  path_ += text;
  levels_.push_back(Level{std::move(fd), st.st_dev, st.st_ino, path_.size()});
  return 0;
}

int DirectoryStack::Leave() {
  if (levels_.size() <= 1) return ENOENT;  // ".." of the root
  levels_.pop_back();
  path_.resize(levels_.back().path_length);
  // The kept descriptor is the parent, even if a directory was renamed or
  // replaced meanwhile.
  (void)::fchdir(levels_.back().fd.Get());
  return 0;
}

int DirectoryStack::Reset(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return ENOENT;
  if (path.size() > kLongestPath) return ENAMETOOLONG;
  // The user's own path may go through links; what comes out is canonical.
  const std::string text(path);
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (resolved == nullptr) return errno;
  const std::string canonical(resolved);
  std::free(resolved);
  if (canonical.empty() || canonical[0] != '/') return ENOENT;
  if (canonical.size() > kLongestPath) return ENAMETOOLONG;

  // Open every ancestor, so that ".." never needs a path.
  std::vector<Level> chain;
  struct stat st {};
  UniqueFd fd(OpenDirectoryAt(AT_FDCWD, "/", true, &st));
  if (!fd.Valid()) return errno;
  chain.push_back(Level{std::move(fd), st.st_dev, st.st_ino, 1});
  std::size_t start = 1;
  while (start < canonical.size()) {
    std::size_t end = canonical.find('/', start);
    if (end == std::string::npos) end = canonical.size();
    const std::string name = canonical.substr(start, end - start);
    fd.Reset(OpenDirectoryAt(chain.back().fd.Get(), name.c_str(), false, &st));
    if (!fd.Valid()) return errno;
    chain.push_back(Level{std::move(fd), st.st_dev, st.st_ino, end});
    start = end + 1;
  }
  if (::fchdir(chain.back().fd.Get()) != 0) return errno;
  CloseAll();
  levels_ = std::move(chain);
  path_ = canonical;
  return 0;
}

}  // namespace velk::posix
