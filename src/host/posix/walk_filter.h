// What the host's walks leave out: the entries of --exclude, and with
// --one-file-system every directory on another file system than its scan
// root (a mount point), which is named on standard error.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

#include "core/platform/entry_filter.h"
#include "core/platform/platform.h"
#include "host/posix/exclude_filter.h"

namespace velk::posix {

class WalkFilter final : public EntryFilter {
 public:
  WalkFilter(const std::vector<std::string>& excludes, bool one_file_system,
             LineSink* diagnostics);

  [[nodiscard]] bool Excluded(std::span<const char> root,
                              std::span<const char> below_root,
                              bool directory) const override;

 private:
  [[nodiscard]] bool OnAnotherFileSystem(const std::string& root,
                                         const std::string& path) const;

  ExcludeFilter excludes_;
  bool one_file_system_;
  LineSink* diagnostics_;
  // The device of the last root asked about: a walk asks for one root.
  mutable std::string root_;
  mutable dev_t root_device_ = 0;
  mutable bool root_known_ = false;
};

}  // namespace velk::posix
