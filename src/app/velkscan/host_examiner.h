// The host's look inside the containers of the tree (--archives): each
// file the walk hands over is opened through the host's file layer (never
// through a link, regular files only), examined, and closed. No member
// ever becomes a host path. With -r or -d, a ZIP archive or a FAT image
// that holds infected members is rewritten once: the new container is
// made beside the old one and exchanged for it whole.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/platform/container_examiner.h"
#include "host/containers/container_limits.h"
#include "host/containers/container_rewrite.h"
#include "host/containers/member_chain.h"
#include "host/posix/posix_container_swap.h"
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

  void Examine(const PathText& path, bool all_files, MemberChangeAsked change,
               MemberEvents& events) override;

 private:
  // What the rewrite of one file came to.
  struct Commit {
    bool committed = false;
    MemberNote failure = MemberNote::kNone;
  };

  void ExamineToChange(FileHandle handle, int fd, const struct stat& st,
                       const std::string& chain, bool all_files,
                       MemberChangeAsked change, MemberEvents& events);
  [[nodiscard]] Commit Rewrite(FileHandle handle, const struct stat& st,
                               ContainerRewrite& rewrite);
  // The new container written into `copy`; nullopt when it is, else why
  // not.
  [[nodiscard]] std::optional<MemberNote> WriteZipCopy(
      FileHandle handle, const struct stat& st, ContainerRewrite& rewrite,
      posix::ContainerPlace& place, const posix::NewFile& copy);
  [[nodiscard]] std::optional<MemberNote> WriteFatCopy(
      FileHandle handle, const struct stat& st, ContainerRewrite& rewrite,
      posix::ContainerPlace& place, const posix::NewFile& copy);

  posix::PosixFiles& files_;
  ContainerLimits limits_;
  MemberChainNote* chains_;
};

}  // namespace velk::containers
