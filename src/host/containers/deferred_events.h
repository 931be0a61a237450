// The events of one file's look inside, held back until the rewrite of
// the file has shown what became of each infected member, then passed on
// in the order they were met, each with the links of its chain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform/container_examiner.h"
#include "host/containers/member_chain.h"

namespace velk::containers {

class DeferredEvents final : public MemberEvents {
 public:
  // Where the scanner notes each event's links.
  [[nodiscard]] MemberChainNote* Chains() { return &note_; }

  void Member(std::int64_t size) override;
  void Infected(const PathText& chain, const Verdict& verdict) override;
  void NotExamined(const PathText& chain, NotExaminedReason reason) override;

  // Passes every event on to `to` (its links noted in `chains`, where
  // given); the infected members, in order, with `verdicts` (those past
  // its end as they were met).
  void Replay(MemberEvents& to, MemberChainNote* chains,
              std::span<const Verdict> verdicts);

 private:
  enum class Kind : std::uint8_t { kMember, kInfected, kNotExamined };
  struct Event {
    Kind kind = Kind::kMember;
    std::int64_t size = 0;
    std::string chain;
    Verdict verdict{};
    NotExaminedReason reason = NotExaminedReason::kUnreadable;
    std::optional<std::vector<MemberLink>> links;
  };
  void Hold(Event event, const PathText& chain);

  MemberChainNote note_;
  std::vector<Event> events_;
};

}  // namespace velk::containers
