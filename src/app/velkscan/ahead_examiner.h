// The look inside containers when the run changes nothing and has
// threads to spare: each file's examination made ahead by the pool
// (host/containers/examine_ahead.h) is replayed at the walk's turn while
// the file the walk opens is still the one examined; every other file is
// examined in walk order by the examiner beneath. Either way the walk
// gets the same events in the same order.
#pragma once

#include <string>
#include <vector>

#include "core/platform/container_examiner.h"
#include "host/containers/examine_ahead.h"
#include "host/containers/member_chain.h"
#include "host/posix/posix_files.h"

namespace velk::containers {

class AheadExaminer final : public ContainerExaminer {
 public:
  AheadExaminer(posix::PosixFiles& files, ExamineAhead& ahead,
                ContainerExaminer& in_order, MemberChainNote* chains)
      : files_(files), ahead_(ahead), in_order_(in_order), chains_(chains) {
    files_.KeepLastCheckStatus();
  }

  void Examine(const PathText& path, bool all_files, MemberChangeAsked change,
               MemberEvents& events) override;

 private:
  // Whether the file at `path`, opened as the walk opens it, is the one
  // that was examined.
  [[nodiscard]] bool StillExamined(const PathText& path,
                                   const struct stat& examined);

  posix::PosixFiles& files_;
  ExamineAhead& ahead_;
  ContainerExaminer& in_order_;
  MemberChainNote* chains_;
};

// The scan paths as the walk names its entries: each typed path (relative
// to `directory`, the working directory) made canonical as the walk makes
// it; a directory walked whole, a regular file alone. Paths that are
// neither are left out (the walk names them).
[[nodiscard]] std::vector<AheadRoot> AheadRoots(
    const std::vector<std::string>& typed, const std::string& directory);

}  // namespace velk::containers
