// The current directory as a chain of open directory descriptors, from the
// root down, so that the walk enters and leaves directories without ever
// resolving a path or a ".." through the file system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/unique_fd.h"

namespace velk::posix {

// Opens a directory below `parent` without following a link in its place.
// Falls back to a path-only descriptor when the directory cannot be read
// (it can still be entered and searched). -1 and errno on failure.
// `status`, when given, receives the directory's status from the same
// look that proved it a directory.
[[nodiscard]] int OpenDirectoryAt(int parent, const char* name,
                                  bool follow_links,
                                  struct stat* status = nullptr);

class DirectoryStack {
 public:
  DirectoryStack();
  ~DirectoryStack();
  DirectoryStack(const DirectoryStack&) = delete;
  DirectoryStack& operator=(const DirectoryStack&) = delete;

  // 0, or the host error (errno) of the failure; the stack is then
  // unchanged. A refusal of its own gives ELOOP (already on the chain),
  // ENAMETOOLONG (past the path limit) or ENOENT (".." of the root).
  // `walk_form` lets a path that is the current path, "/" and one name be
  // entered below the current descriptor, never through a link; without
  // it every path but ".." is resolved as the user's own.
  [[nodiscard]] int Change(std::string_view path, bool walk_form = true);
  // Whether `path` has the walk's form: the current path, "/" and one
  // plain name.
  [[nodiscard]] bool IsWalkStep(std::string_view path) const;

  // Canonical absolute path: "/" for the root, no trailing "/".
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Descriptor of the current directory (-1 only when even "/" failed).
  [[nodiscard]] int Fd() const;
  // Exchanges the directories of two stacks; this one's becomes the
  // process's current directory.
  void Exchange(DirectoryStack& other);
  // Device and inode of the current directory; false when there is none.
  [[nodiscard]] bool Identity(dev_t& dev, ino_t& ino) const;
  // Called when a descriptor could not be had for want of one: true when
  // some were given back, so that one more try may succeed.
  void OnOutOfDescriptors(bool (*give_back)(void*), void* context) {
    give_back_ = give_back;
    give_back_context_ = context;
  }

 private:
  struct Level {
    UniqueFd fd;
    dev_t dev;
    ino_t ino;
    std::size_t path_length;  // this level's path is a prefix of path_
  };

  [[nodiscard]] int Enter(std::string_view name);
  [[nodiscard]] int Leave();
  [[nodiscard]] int Reset(std::string_view path);
  [[nodiscard]] bool OnStack(dev_t dev, ino_t ino) const;
  void CloseAll();

  [[nodiscard]] int OpenBelow(int parent, const char* name, bool follow_links,
                              struct stat* status) const;

  std::vector<Level> levels_;
  std::string path_;
  bool (*give_back_)(void*) = nullptr;
  void* give_back_context_ = nullptr;
};

}  // namespace velk::posix
