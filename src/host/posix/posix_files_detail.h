// Constants and small helpers shared by the parts of the host file service.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/platform/platform.h"

namespace velk::posix::files_detail {

inline constexpr FileHandle kFirstHandle =
    5;  // 0 to 4 are DOS's standard handles
inline constexpr std::uint16_t kErrInvalidAccess = 12;
inline constexpr std::uint16_t kErrSeek = 25;
inline constexpr std::uint8_t kExistenceMask = 0x3F;
// Candidates are at most 65,534 bytes; a repair image stays far below this.
inline constexpr std::size_t kRepairImageLimit = 16u * 1024u * 1024u;
inline constexpr std::size_t kLongestTransfer = 0xFFFF;

inline std::string_view View(const PathText& path) {
  return {path.Data(), path.ByteSize()};
}

inline std::int32_t CapSize(off_t size) {
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

// Moves the whole buffer unless the end of the file or an error comes
// first; errno is set when the count falls short through an error.
template <typename Buffer, typename Transfer>
std::size_t MoveAll(Buffer buffer, Transfer transfer, bool& failed) {
  std::size_t done = 0;
  failed = false;
  while (done < buffer.size()) {
    const ssize_t n = transfer(buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace velk::posix::files_detail
