// A temporary directory on the host for tests: made under $TMPDIR, removed
// with everything in it at the end, read-only entries and odd names too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velk::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Canonical absolute path, without a trailing "/".
  [[nodiscard]] const std::string& Path() const { return path_; }
  // path() + "/" + relative.
  [[nodiscard]] std::string operator/(const std::string& relative) const;

  // Helpers on paths relative to the directory; they fail the test (a
  // gtest ADD_FAILURE) when the host refuses.
  void MakeDir(const std::string& relative, mode_t mode = 0755) const;
  void Write(const std::string& relative,
             const std::vector<std::uint8_t>& bytes, mode_t mode = 0644) const;
  void Write(const std::string& relative, const std::string& text,
             mode_t mode = 0644) const;
  void Symlink(const std::string& target, const std::string& relative) const;
  [[nodiscard]] std::vector<std::uint8_t> Read(
      const std::string& relative) const;
  [[nodiscard]] bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

// A whole host file, or nothing when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// Creates or replaces a host file with `bytes`; false when the host
// refuses.
bool WriteFileBytes(const std::string& path,
                    const std::vector<std::uint8_t>& bytes);

// The names in a directory, sorted, without "." and ".."; a failure of
// the test (and no names) when it cannot be read.
std::vector<std::string> NamesIn(const std::string& dir);

// Creates directories below `root` whose path comes to `length` bytes,
// and in the deepest an empty file named `name`: made below directory
// descriptors, since such paths pass what a system call takes. A gtest
// failure when the host refuses.
void MakeDeepFile(const std::string& root, std::size_t length,
                  const std::string& name);

// Removes a tree without following links, making directories writable and
// searchable on the way; true when nothing is left.
bool RemoveTree(const std::string& path);

// Gives a whole tree to another owner, entries themselves (no link is
// followed); true when every entry changed.
bool ChownTree(const std::string& path, uid_t uid, gid_t gid);

// The process's current directory, put back at the end of a scope.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard();
  ~CurrentDirectoryGuard();
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  int fd_;
};

}  // namespace velk::testing
