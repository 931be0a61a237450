// The exchange of a rewritten container for the one that was checked: the
// new bytes in a private file beside it (unnamed until complete, then
// under a temporary name that a later run knows as a repair's copy),
// synced, with the old file's owner, mode, attributes and times, then
// exchanged with the old one in one step, provided the name still leads
// to the file that was checked and that file still holds what was
// checked; otherwise the exchange is undone. A kill at any point leaves
// the old container or the new one under the name, whole.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

#include "core/platform/platform.h"
#include "host/posix/posix_recovery.h"

namespace velk::posix {

struct ContainerPlace {
  int fd = -1;                 // the container as it was checked
  int dir_fd = -1;             // the directory that holds its name
  std::string name;            // the name in that directory
  struct stat checked {};      // its status when the check began
  std::string checked_sha256;  // the digest of the bytes that were checked
};

// The private file for the new container, beside the old one; fd -1 with
// errno when it cannot be made.
[[nodiscard]] NewFile StartContainerCopy(const ContainerPlace& place);

// Copies the whole old container into `copy` (a disk image changed in
// place on the copy) and gives the digest of what was copied; false on a
// failure.
[[nodiscard]] bool CopyContainer(const ContainerPlace& place,
                                 const NewFile& copy, std::string& sha256);

// The digest of the whole file `fd`, read from its start; empty on a
// failure.
[[nodiscard]] std::string DigestOf(int fd);

// Finishes `copy` (its bytes written) and exchanges it for the container:
// kDone; kChanged when the container is no longer the one checked (left
// as it is); kFailed on any other failure (left as it is). The copy is
// gone either way.
[[nodiscard]] StepResult SwapContainer(const ContainerPlace& place,
                                       NewFile& copy);

}  // namespace velk::posix
