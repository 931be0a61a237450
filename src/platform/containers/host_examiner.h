// The host's look inside the containers of the tree (--archives): each
// file the walk hands over is opened read-only through the host's file
// layer (never through a link, regular files only), examined, and closed.
// Nothing is written; no member ever becomes a host path.
#pragma once

#include "platform/container_examiner.h"
#include "platform/containers/container_limits.h"
#include "platform/posix/posix_files.h"

namespace velk::containers {

class HostExaminer final : public ContainerExaminer {
 public:
  explicit HostExaminer(posix::PosixFiles& files,
                        const ContainerLimits& limits = {})
      : files_(files), limits_(limits) {}

  void Examine(const PathText& path, bool all_files,
               MemberEvents& events) override;

 private:
  posix::PosixFiles& files_;
  ContainerLimits limits_;
};

}  // namespace velk::containers
