// The chain of a member, link by link, beside the events that name it.
// An event names a member by its chain joined with "!" (and shortened in
// its middle when too long for a path), which cannot be split again: a
// name may hold "!" itself, so a file of the tree named "A.ZIP!B.EXE"
// and the member B.EXE of A.ZIP would read alike. The scanner notes the
// links just before each event, and a reader of the events that wants
// them (the JSON records) takes them there.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/text.h"

namespace velk::containers {

struct MemberLink {
  std::string path;
  // The path in DOS 8.3 names when it differs (a FAT volume's long
  // names), else empty.
  std::string short_path;
};

class MemberChainNote {
 public:
  // The next event names `shown`; its links are the container's path as
  // the walk names it, then each member's path inside its container.
  void Set(const PathText& shown, std::vector<MemberLink> links) {
    shown_ = shown;
    links_ = std::move(links);
    set_ = true;
  }

  // The links of the event that names `shown`; nullopt for an event that
  // was not noted (one of a file of the tree itself). Every event takes
  // the note, so none outlives the event it was made for.
  [[nodiscard]] std::optional<std::vector<MemberLink>> Take(
      const PathText& shown) {
    const bool noted = set_ && shown == shown_;
    set_ = false;
    if (!noted) return std::nullopt;
    return std::move(links_);
  }

 private:
  bool set_ = false;
  PathText shown_;
  std::vector<MemberLink> links_;
};

}  // namespace velk::containers
