// The host's filter of the walk's entries.
#include "host/posix/walk_filter.h"

#include <sys/stat.h>

#include <string_view>

#include "core/platform/diagnostic_line.h"

namespace velk::posix {

WalkFilter::WalkFilter(const std::vector<std::string>& excludes,
                       bool one_file_system, LineSink* diagnostics)
    : excludes_(excludes),
      one_file_system_(one_file_system),
      diagnostics_(diagnostics) {}

bool WalkFilter::Excluded(std::span<const char> root,
                          std::span<const char> below_root,
                          bool directory) const {
  const std::string_view below(below_root.data(), below_root.size());
  if (excludes_.Excluded(below, directory)) return true;
  if (!one_file_system_ || !directory) return false;
  // The root "/" is held as the empty text: root + "/" + below is right.
  const std::string root_path(root.data(), root.size());
  const std::string path = root_path + "/" + std::string(below);
  if (!OnAnotherFileSystem(root_path, path)) return false;
  if (diagnostics_ != nullptr) {
    WriteDiagnostic(*diagnostics_, PathText::FromBytes(path),
                    "mount point, not entered");
  }
  return true;
}

// By the device numbers of the root and of the entry, never following a
// link; an entry that cannot be looked at is left to the walk, which
// names it when it cannot enter it.
bool WalkFilter::OnAnotherFileSystem(const std::string& root,
                                     const std::string& path) const {
  if (!root_known_ || root != root_) {
    struct stat st {};
    root_known_ = ::stat(root.empty() ? "/" : root.c_str(), &st) == 0;
    root_ = root;
    root_device_ = st.st_dev;
  }
  struct stat st {};
  return root_known_ && ::lstat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_dev != root_device_;
}

}  // namespace velk::posix
