// A look inside the files that the walk meets: archives and disk images,
// where a host can read them (DOS cannot: it has none). The walk hands
// every file to it after the file's own check; the examiner tests each
// member as a file and tells the walk what it found through MemberEvents,
// so the walk keeps the totals and the reporting as for any file.
#pragma once

#include <cstdint>

#include "core/platform/text.h"
#include "core/platform/verdict.h"

namespace velk {

// What is found inside a container. A member is named by its chain: the
// container's path, "!", the member's path inside it, and so on for each
// level of nesting ("GAMES.ZIP!DISK1.IMA!PACMAN.EXE").
class MemberEvents {
 public:
  // A file inside a container was met: it counts as a file checked, its
  // size in the bytes scanned.
  virtual void Member(std::int64_t size) = 0;
  // The detection rule matched the member; `verdict`: the body's length
  // and what became of the member (kFound where nothing was asked of it,
  // kInContainer with a note where its container is not rewritten).
  virtual void Infected(const PathText& chain, const Verdict& verdict) = 0;
  // A member, or the rest of a container, could not be examined.
  virtual void NotExamined(const PathText& chain, NotExaminedReason reason) = 0;

 protected:
  ~MemberEvents() = default;
};

// What -r and -d ask of the infected members of a container.
struct MemberChangeAsked {
  bool repair = false;
  bool erase = false;
  [[nodiscard]] constexpr bool Any() const { return repair || erase; }
};

class ContainerExaminer {
 public:
  // `path`: a file's full path as the walk names it; `all_files`: every
  // member is a candidate by its size alone, as with -a for files. Does
  // nothing for a file that is no container. With a change asked, a
  // container of a kind that can be rewritten is rewritten once, whole,
  // and each infected member is reported with what became of it.
  virtual void Examine(const PathText& path, bool all_files,
                       MemberChangeAsked change, MemberEvents& events) = 0;

 protected:
  ~ContainerExaminer() = default;
};

}  // namespace velk
