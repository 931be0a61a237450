// DOS path spelling for the fake machine: splitting a path, 8.3 names and
// the FCB-style wildcard match of find first/next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::fake {

// A path taken apart, before it meets a drive's current directory.
struct SplitPath {
  bool bad_drive = false;             // "1:" and the like
  std::optional<int> drive;           // 0 = A:, when the path names one
  bool absolute = false;              // begins with a separator after the drive
  std::vector<std::string> segments;  // as spelt, may hold "." and ".."
  bool trailing = false;              // ended with a separator ("C:\DOS\")
};

// A path resolved against the drives: the full list of components.
struct Resolved {
  std::uint16_t error = 0;  // 0, 3 (path not found) or 15 (invalid drive)
  int drive = 0;
  std::vector<std::string> parts;
  bool trailing = false;
  std::string pattern;  // the last segment, kept literal (find patterns)
};

[[nodiscard]] SplitPath SplitDosPath(std::string_view path);

// Upper-cases a-z only, as DOS does.
[[nodiscard]] std::string UpperAscii(std::string_view text);

// The stored form of one path component: upper case, the name cut to 8
// and the extension to 3 characters as DOS cuts them. Empty when the
// component is not a valid name (with `wild`, '*' and '?' are allowed).
[[nodiscard]] std::string NormalName(std::string_view segment, bool wild);

// The 11-character directory form of a name or pattern ("FOO.C" ->
// "FOO     C  "); '*' fills the rest of its field with '?'.
[[nodiscard]] std::string FcbForm(std::string_view name);

// DOS wildcard match of a pattern against an entry name (both plain).
[[nodiscard]] bool WildMatch(std::string_view pattern, std::string_view name);

}  // namespace velk::fake
