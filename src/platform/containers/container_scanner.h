// The look inside one container: which kind it is, its members through
// the reader of that kind, each member checked as a file is (the
// candidate test on its name and size, the detection rule on its bytes),
// containers inside it opened in memory in turn, and every limit kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/container_examiner.h"
#include "platform/containers/archive_library.h"
#include "platform/containers/byte_source.h"
#include "platform/containers/container_limits.h"

namespace velk::containers {

class ContainerScanner {
 public:
  // `archives`: the library that reads archives, loaded at the first
  // archive met.
  ContainerScanner(MemberEvents& events, bool all_files,
                   const ContainerLimits& limits = {},
                   ArchiveLibrary& archives = SharedArchiveLibrary())
      : events_(events),
        all_files_(all_files),
        limits_(limits),
        archives_(archives) {}

  // Examines `source`, named `chain` on result lines (the file's path, or
  // the chain of a nested member) and `name` (its last component), at
  // nesting level `depth` (1 for a file of the tree). A source that is no
  // container gives no event.
  void Scan(ByteSource& source, const std::string& chain, std::string_view name,
            int depth);

 private:
  friend class ContainerVisit;
  MemberEvents& events_;
  bool all_files_;
  ContainerLimits limits_;
  ArchiveLibrary& archives_;
};

// The name of a chain as a path text; a chain too long for one keeps its
// start and its end around "...".
[[nodiscard]] PathText ChainText(const std::string& chain);

}  // namespace velk::containers
