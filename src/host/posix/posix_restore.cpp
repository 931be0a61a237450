// The restore of --restore: the index read, the records of each path
// taken together (the first holds the bytes before the run, the last
// what the run left), and each original put back by an atomic rename.
#include "host/posix/posix_restore.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "core/platform/display_name.h"
#include "host/posix/posix_backup.h"
#include "host/posix/posix_repair.h"
#include "host/posix/unique_fd.h"

namespace velk::posix {

using Json = nlohmann::json;

namespace {

// The restore's new file beside the original; not the scan's leftover
// prefix, so a scan takes it for no repair of its own.
constexpr std::string_view kRestorePrefix = ".velkrestore-";
constexpr std::size_t kLargestBackup = 1u << 30;

struct Change {
  std::string backup;
  std::string path;  // exact bytes
  std::string sha256;
  std::uint64_t size = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec atime{};
  timespec mtime{};
  std::vector<std::pair<std::string, std::string>> xattrs;
  std::optional<std::string> left;  // sha256 of what the run left; none: absent
  bool undone = false;              // its after record says it was not made
};

std::string Shown(const std::string& text) {
  if (text.size() <= kPathCapacity) {
    const PathText safe = DisplayName(PathText::FromBytes(text));
    return std::string(safe.Data(), safe.ByteSize());
  }
  std::string safe = text;
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) c = '?';
  }
  return safe;
}

void Say(const std::string& path, const char* what) {
  std::printf("%s: %s\n", Shown(path).c_str(), what);
}

void Refuse(const std::string& path, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "velkscan: %s: %s\n", Shown(path).c_str(), why.c_str());
}

timespec TimeFrom(const Json& json) {
  timespec t{};
  t.tv_sec = json.at("sec").get<time_t>();
  t.tv_nsec = json.at("nsec").get<long>();
  return t;
}

std::optional<Change> ChangeFrom(const Json& json) {
  Change c;
  c.backup = json.at("backup").get<std::string>();
  const std::optional<std::string> path =
      Unbase64(json.at("path_bytes").get<std::string>());
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  c.path = *path;
  c.sha256 = json.at("sha256").get<std::string>();
  c.size = json.at("size").get<std::uint64_t>();
  c.mode = json.at("mode").get<mode_t>() & 07777;
  c.uid = json.at("uid").get<uid_t>();
  c.gid = json.at("gid").get<gid_t>();
  c.atime = TimeFrom(json.at("atime"));
  c.mtime = TimeFrom(json.at("mtime"));
  for (const Json& x : json.at("xattrs")) {
    const std::optional<std::string> value =
        Unbase64(x.at("value").get<std::string>());
    if (!value) return std::nullopt;
    c.xattrs.emplace_back(x.at("name").get<std::string>(), *value);
  }
  if (!json.at("result_sha256").is_null()) {
    c.left = json.at("result_sha256").get<std::string>();
  }
  if (c.backup.find('/') != std::string::npos || c.backup.empty()) {
    return std::nullopt;
  }
  return c;
}

// The changes of the index in the order they were made; a line that
// cannot be read (none should be) is passed over.
std::vector<Change> ReadIndex(int dir_fd, bool& readable) {
  std::vector<Change> changes;
  readable = false;
  std::optional<std::vector<std::uint8_t>> bytes;
  {
    const UniqueFd fd(::openat(dir_fd, kBackupIndexName,
                               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
      readable = errno == ENOENT;
      return changes;
    }
    if (!OwnOnly(fd.Get()).empty()) return changes;
    bytes = ReadWhole(fd.Get(), kLargestBackup);
  }
  if (!bytes) return changes;
  readable = true;
  std::map<std::string, std::size_t> by_backup;
  const std::string text(bytes->begin(), bytes->end());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const Json json = Json::parse(text.substr(at, end - at), nullptr, false);
    at = end + 1;
    if (json.is_discarded() || !json.is_object()) continue;
    try {
      const std::string type = json.value("type", "");
      if (type == "backup") {
        if (std::optional<Change> c = ChangeFrom(json)) {
          by_backup[c->backup] = changes.size();
          changes.push_back(std::move(*c));
        }
      } else if (type == "after") {
        const auto it = by_backup.find(json.at("backup").get<std::string>());
        if (it != by_backup.end() && !json.at("done").get<bool>()) {
          changes[it->second].undone = true;
        }
      }
    } catch (const Json::exception&) {
      continue;
    }
  }
  return changes;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string absolute = std::string(cwd) + "/" + path;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

bool Under(const std::string& path, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") return true;
  return path == root ||
         (path.size() > root.size() &&
          path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The directory that holds `path`, opened from "/" one name at a time,
// never through a symbolic link; -1 when it cannot be.
int OpenParent(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = path.substr(slash + 1);
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 1;
  while (fd >= 0 && at < slash) {
    std::size_t end = path.find('/', at);
    if (end > slash) end = slash;
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    const int next = ::openat(fd, part.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

std::optional<std::string> HashOf(int fd) {
  const std::optional<std::vector<std::uint8_t>> bytes =
      ReadWhole(fd, kLargestBackup);
  if (!bytes) return std::nullopt;
  return Sha256Hex(*bytes);
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The original's bytes and metadata in a new file: owner first (it
// clears set-id bits and capabilities), the attributes (an ACL sets the
// group bits to its mask), the mode (and with it the ACL's mask, the
// original's too), the times last; then synced.
bool WriteOriginal(int fd, const Change& c,
                   const std::vector<std::uint8_t>& bytes) {
  if (!WriteAll(fd, bytes) || ::fchown(fd, c.uid, c.gid) != 0) return false;
  for (const auto& [name, value] : c.xattrs) {
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      return false;
    }
  }
  const timespec times[2] = {c.atime, c.mtime};
  return ::fchmod(fd, c.mode) == 0 && ::futimens(fd, times) == 0 &&
         ::fsync(fd) == 0;
}

enum class Result { kRestored, kAlready, kRefused };

class Restorer {
 public:
  explicit Restorer(int dir_fd) : dir_fd_(dir_fd) {}
  Result Restore(const Change& first, const Change& last);

 private:
  std::optional<std::vector<std::uint8_t>> Original(const Change& c);
  Result PutBack(int parent, const std::string& name, const Change& first,
                 int current_fd, const std::optional<std::string>& left);
  int dir_fd_;
};

// The backup's bytes, when they are still those it was made with.
std::optional<std::vector<std::uint8_t>> Restorer::Original(const Change& c) {
  const int fd =
      ::openat(dir_fd_, c.backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes =
      ReadWhole(fd, kLargestBackup);
  ::close(fd);
  if (!bytes || bytes->size() != c.size || Sha256Hex(*bytes) != c.sha256) {
    return std::nullopt;
  }
  return bytes;
}

Result Restorer::Restore(const Change& first, const Change& last) {
  std::string name;
  const int parent = OpenParent(first.path, name);
  if (parent < 0) {
    Refuse(first.path, std::string("its directory cannot be reached (") +
                           std::strerror(errno) + "), not restored");
    return Result::kRefused;
  }
  const std::string temp = std::string(kRestorePrefix) + first.backup;
  Result result = Result::kRefused;
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && !last.left) {
      result = PutBack(parent, name, first, -1, std::nullopt);
    } else {
      Refuse(first.path, "gone since the run, not restored");
    }
  } else if (!S_ISREG(st.st_mode)) {
    Refuse(first.path, "no longer a regular file, not restored");
  } else {
    const int fd = ::openat(parent, name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const std::optional<std::string> now = fd >= 0 ? HashOf(fd) : std::nullopt;
    if (now && *now == first.sha256) {
      result = Result::kAlready;
    } else if (now && last.left && *now == *last.left) {
      result = PutBack(parent, name, first, fd, last.left);
    } else {
      Refuse(first.path, "changed since the run, not restored");
    }
    if (fd >= 0) ::close(fd);
  }
  // What a restore killed after its rename left beside the file.
  struct stat left {};
  if (result != Result::kRefused &&
      ::fstatat(parent, temp.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(left.st_mode)) {
    (void)::unlinkat(parent, temp.c_str(), 0);
    (void)::fsync(parent);
  }
  ::close(parent);
  return result;
}

// Writes the original beside the file and renames it into place: in the
// place of none (an erase, a move) or exchanged with `current_fd`, the
// file as the run left it, which must still be there and unchanged.
Result Restorer::PutBack(int parent, const std::string& name,
                         const Change& first, int current_fd,
                         const std::optional<std::string>& left) {
  const std::optional<std::vector<std::uint8_t>> bytes = Original(first);
  if (!bytes) {
    Refuse(first.path, "its backup " + first.backup +
                           " is missing or damaged, not restored");
    return Result::kRefused;
  }
  const std::string temp = std::string(kRestorePrefix) + first.backup;
  struct stat old {};
  if (::fstatat(parent, temp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    (void)::unlinkat(parent, temp.c_str(), 0);
  }
  const int fd =
      ::openat(parent, temp.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Refuse(first.path, std::string("cannot be written (") +
                           std::strerror(errno) + "), not restored");
    return Result::kRefused;
  }
  const bool written = WriteOriginal(fd, first, *bytes);
  const int error = errno;
  ::close(fd);
  auto give_up = [&](const std::string& why) {
    (void)::unlinkat(parent, temp.c_str(), 0);
    Refuse(first.path, why);
    return Result::kRefused;
  };
  if (!written) {
    return give_up(std::string("cannot be written (") + std::strerror(error) +
                   "), not restored");
  }
  if (current_fd < 0) {
    if (::renameat2(parent, temp.c_str(), parent, name.c_str(),
                    RENAME_NOREPLACE) != 0) {
      return give_up(errno == EEXIST
                         ? "made again since the run, not restored"
                         : std::string("cannot be renamed (") +
                               std::strerror(errno) + "), not restored");
    }
  } else {
    struct stat held {};
    if (::fstat(current_fd, &held) != 0 ||
        ::renameat2(parent, temp.c_str(), parent, name.c_str(),
                    RENAME_EXCHANGE) != 0) {
      return give_up(std::string("cannot be renamed (") + std::strerror(errno) +
                     "), not restored");
    }
    // What went out must be the file that was looked at, still holding
    // what the run left; else it goes back.
    struct stat out {};
    const std::optional<std::string> still = HashOf(current_fd);
    const bool same =
        ::fstatat(parent, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        out.st_dev == held.st_dev && out.st_ino == held.st_ino;
    if (!same || !still || !left || *still != *left) {
      (void)::renameat2(parent, temp.c_str(), parent, name.c_str(),
                        RENAME_EXCHANGE);
      return give_up("changed while it was restored, not restored");
    }
    (void)::unlinkat(parent, temp.c_str(), 0);
  }
  (void)::fsync(parent);
  return Result::kRestored;
}

}  // namespace

std::optional<std::string> Unbase64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::size_t digit = 0;
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
      } else {
        digit = kAlphabet.find(c);
        if (digit == std::string_view::npos || pad > 0) return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(digit);
    }
    out += static_cast<char>(group >> 16 & 0xFF);
    if (pad < 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

int RunRestore(const std::string& dir, const std::vector<std::string>& paths) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "velkscan: %s: not a backup directory%s\n",
                 Shown(dir).c_str(),
                 S_ISLNK(st.st_mode) ? " (a symbolic link)" : "");
    return kRestoreUnusable;
  }
  const UniqueFd owned_dir(
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int dir_fd = owned_dir.Get();
  if (const std::string why = dir_fd >= 0 ? OwnOnly(dir_fd) : std::string();
      !why.empty()) {
    std::fprintf(stderr, "velkscan: %s: %s, not trusted; nothing was done\n",
                 Shown(dir).c_str(), why.c_str());
    return kRestoreUnusable;
  }
  bool readable = false;
  const std::vector<Change> changes =
      dir_fd >= 0 ? ReadIndex(dir_fd, readable) : std::vector<Change>{};
  if (!readable) {
    std::fprintf(stderr,
                 "velkscan: %s: its index cannot be read or is not trusted "
                 "(owned by another user, or writable by others)\n",
                 Shown(dir).c_str());
    return kRestoreUnusable;
  }
  std::vector<std::string> roots;
  // A path as typed, and where it really is (a link on the way).
  for (const std::string& p : paths) {
    roots.push_back(Absolute(p));
    char real[PATH_MAX];
    if (::realpath(p.c_str(), real) != nullptr) roots.emplace_back(real);
  }
  // A path's changes, in order; the last tells what the runs left, and
  // the bytes to put back are those before the first change of the chain
  // that ends there (each change made to what the one before it left).
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Change*>> by_path;
  for (const Change& c : changes) {
    if (c.undone) continue;
    bool wanted = roots.empty();
    for (const std::string& r : roots) wanted = wanted || Under(c.path, r);
    if (!wanted) continue;
    std::vector<const Change*>& list = by_path[c.path];
    if (list.empty()) order.push_back(c.path);
    list.push_back(&c);
  }
  Restorer restorer(dir_fd);
  int restored = 0, already = 0, refused = 0;
  for (const std::string& path : order) {
    const std::vector<const Change*>& list = by_path[path];
    std::size_t first = list.size() - 1;
    while (first > 0 && list[first - 1]->left &&
           *list[first - 1]->left == list[first]->sha256) {
      --first;
    }
    switch (restorer.Restore(*list[first], *list.back())) {
      case Result::kRestored:
        Say(path, "restored");
        ++restored;
        break;
      case Result::kAlready:
        Say(path, "already as it was, nothing to do");
        ++already;
        break;
      case Result::kRefused:
        ++refused;
        break;
    }
  }
  if (restored == 0 && refused == 0) {
    std::printf("Nothing to restore: every file is as it was.\n");
  } else {
    std::printf("%d restored, %d already as they were, %d refused.\n", restored,
                already, refused);
  }
  std::fflush(stdout);
  return refused > 0 ? kRestoreRefused : kRestoreDone;
}

}  // namespace velk::posix
