// What a replacement file takes over from the file it replaces, so that
// nothing but the bytes differ: owner, mode, extended attributes (POSIX
// ACLs among them, as system.posix_acl_access, and a Samba share's
// user.DOSATTRIB and security.NTACL) and the inode flags of chattr.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velk::posix {

// Inode flags, as FS_IOC_GETFLAGS gives them; 0 where the file system has
// none.
[[nodiscard]] unsigned InodeFlags(int fd);
// Flags that forbid every change of a file (immutable, append only): such
// a file is never repaired.
[[nodiscard]] bool FrozenFlags(unsigned flags);
// Gives `fd` the user-set flags of `wanted` (nodump, noatime, no
// copy-on-write, ...) and drops the others; the flags the file system
// keeps for itself stay. True when `fd` then carries exactly those.
[[nodiscard]] bool CarryFlags(int fd, unsigned wanted);

// Extended attributes by name, sorted; empty where the file system has
// none. Nullopt when they cannot be read.
using Xattrs = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
[[nodiscard]] std::optional<Xattrs> ReadXattrs(int fd);

// Gives `to` the owner and extended attributes of the file `from` (whose
// status is `from_st`) and the permission bits `mode`, in the order in
// which none undoes another (a change of owner clears set-id bits and
// capabilities; an ACL sets the group bits to its mask). True when `to`
// then has exactly that owner, that mode and those attributes.
[[nodiscard]] bool CarryOwnerModeXattrs(int from, const struct stat& from_st,
                                        mode_t mode, int to);

}  // namespace velk::posix
