// --exclude=GLOB: the entries a walk leaves out, by the rules of ignore
// files (ripgrep, git): a pattern without "/" matches an entry's name at
// any depth; one with a "/" before its end matches the path below the
// scan root (a leading "/" only anchors it); a trailing "/" matches
// directories only. "*" and "?" never match "/", "**" matches across
// directories, "[...]" is a class ("!" or "^" negates it), "\" quotes the
// next character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::posix {

// Whether `glob` matches all of `text` ("*" and "?" stop at "/").
[[nodiscard]] bool GlobMatches(std::string_view glob, std::string_view text);

class ExcludeFilter {
 public:
  explicit ExcludeFilter(const std::vector<std::string>& patterns);

  // `below_root`: an entry's path below the scan root, "/" between parts.
  [[nodiscard]] bool Excluded(std::string_view below_root,
                              bool directory) const;

 private:
  struct Pattern {
    std::string glob;
    bool anchored;        // matched against the path below the root
    bool directory_only;  // ended in "/"
  };
  std::vector<Pattern> patterns_;
};

}  // namespace velk::posix
