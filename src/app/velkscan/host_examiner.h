// The host's look inside the containers of the tree (--archives): each
// file the walk hands over is opened read-only through the host's file
// layer (never through a link, regular files only), examined, and closed.
// Nothing is written; no member ever becomes a host path.
#pragma once

#include "core/platform/container_examiner.h"
#include "host/containers/container_limits.h"
#include "host/containers/member_chain.h"
#include "host/posix/posix_files.h"

namespace velk::containers {

class HostExaminer final : public ContainerExaminer {
 public:
  // `chains`: where each event's chain is noted link by link, for the
  // JSON records (none: not noted).
  explicit HostExaminer(posix::PosixFiles& files,
                        const ContainerLimits& limits = {},
                        MemberChainNote* chains = nullptr)
      : files_(files), limits_(limits), chains_(chains) {}

  void Examine(const PathText& path, bool all_files,
               MemberEvents& events) override;

 private:
  posix::PosixFiles& files_;
  ContainerLimits limits_;
  MemberChainNote* chains_;
};

}  // namespace velk::containers
