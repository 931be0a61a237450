// Owner, mode, extended attributes and inode flags carried to a
// replacement file.
#include "host/posix/posix_metadata.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velk::posix {
namespace {

// The flags a user sets with chattr that a replacement must keep. The
// others are the file system's own (extents, inline data, encryption,
// verity...) and come with the new inode as they must.
constexpr unsigned kCarriedFlags =
    FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
    FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
    FS_PROJINHERIT_FL | FS_NOCOMP_FL;
constexpr unsigned kFrozenFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// The names of the extended attributes are read in one go; a file with
// more than this is refused rather than read in part.
constexpr std::size_t kLongestList = 64 * 1024;
constexpr std::size_t kLongestValue = 64 * 1024;

bool Unsupported(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY ||
         error == EINVAL || error == ENOSYS;
}

std::optional<std::vector<std::uint8_t>> ReadValue(int fd, const char* name) {
  const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
  if (size < 0 || static_cast<std::size_t>(size) > kLongestValue) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
  const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(got));
  return value;
}

bool SameOwner(int fd, const struct stat& want) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == want.st_uid &&
         st.st_gid == want.st_gid;
}

// Makes the attributes of `fd` exactly `wanted`.
bool WriteXattrs(int fd, const Xattrs& wanted) {
  const std::optional<Xattrs> present = ReadXattrs(fd);
  if (!present) return false;
  for (const auto& attribute : *present) {
    const std::string& name = attribute.first;
    const bool kept =
        std::any_of(wanted.begin(), wanted.end(),
                    [&name](const auto& w) { return w.first == name; });
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) {
      return false;
    }
  }
  for (const auto& attribute : wanted) {
    if (std::find(present->begin(), present->end(), attribute) !=
        present->end()) {
      continue;
    }
    const auto& [name, value] = attribute;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

unsigned InodeFlags(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return static_cast<unsigned>(flags);
}

bool FrozenFlags(unsigned flags) { return (flags & kFrozenFlags) != 0; }

bool CarryFlags(int fd, unsigned wanted) {
  wanted &= kCarriedFlags;
  int now = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0) {
    // No flags on this file system: only a file that has none is served.
    return wanted == 0 && Unsupported(errno);
  }
  const unsigned have = static_cast<unsigned>(now);
  if ((have & kCarriedFlags) == wanted) return true;
  int set = static_cast<int>((have & ~kCarriedFlags) | wanted);
  if (::ioctl(fd, FS_IOC_SETFLAGS, &set) != 0) return false;
  return (InodeFlags(fd) & kCarriedFlags) == wanted;
}

std::optional<Xattrs> ReadXattrs(int fd) {
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size < 0) {
    if (Unsupported(errno)) return Xattrs{};
    return std::nullopt;
  }
  if (static_cast<std::size_t>(size) > kLongestList) return std::nullopt;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(fd, names.data(), names.size());
  if (got < 0) return std::nullopt;
  names.resize(static_cast<std::size_t>(got));
  Xattrs all;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name.empty()) continue;
    std::optional<std::vector<std::uint8_t>> value =
        ReadValue(fd, name.c_str());
    if (!value) return std::nullopt;
    all.emplace_back(name, std::move(*value));
  }
  std::sort(all.begin(), all.end());
  return all;
}

bool CarryOwnerModeXattrs(int from, const struct stat& from_st, mode_t mode,
                          int to) {
  // Owner first: it clears set-id bits and file capabilities.
  if (::fchown(to, from_st.st_uid, from_st.st_gid) != 0 &&
      !SameOwner(to, from_st)) {
    return false;
  }
  const std::optional<Xattrs> wanted = ReadXattrs(from);
  if (!wanted || !WriteXattrs(to, *wanted)) return false;
  // The mode last: an ACL set above made the group bits its mask; the
  // mode puts back exactly the original bits, and the ACL's mask with
  // them, which is the original's too.
  if (::fchmod(to, mode & 07777) != 0) return false;
  struct stat st {};
  const std::optional<Xattrs> carried = ReadXattrs(to);
  return ::fstat(to, &st) == 0 && (st.st_mode & 07777) == (mode & 07777) &&
         st.st_uid == from_st.st_uid && st.st_gid == from_st.st_gid &&
         carried && *carried == *wanted;
}

}  // namespace velk::posix
