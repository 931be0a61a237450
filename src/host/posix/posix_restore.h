// velkscan --restore=DIR [PATH...]: puts back the originals that the
// backups in DIR hold (all, or those at or under a PATH), each only while
// the file is still what the run left (its repaired bytes, or absent after
// an erase or a move), through a new file written, synced and renamed
// into place with the original's mode, owner, times and extended
// attributes. A file changed since is refused. A restore that is killed
// leaves every file as the run left it or as it was; run again, it ends
// the work, and a restore with nothing left to do says so.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::posix {

// Exit codes: every file restored (or already as it was); some refused.
inline constexpr int kRestoreDone = 0;
inline constexpr int kRestoreRefused = 1;
inline constexpr int kRestoreUnusable = 2;  // DIR or its index unusable

[[nodiscard]] int RunRestore(const std::string& dir,
                             const std::vector<std::string>& paths);

// The bytes of base64 text (the standard alphabet, padded); nullopt for
// text that is not.
[[nodiscard]] std::optional<std::string> Unbase64(std::string_view text);

}  // namespace velk::posix
