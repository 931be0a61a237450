// The events of one file's look inside, held back.
#include "host/containers/deferred_events.h"

#include <utility>

namespace velk::containers {

// Queues the events of one scan and later passes them on in the same order. Infected and
// not-examined events go through Hold, which copies the chain's text and takes its links from
// note_ at once, so the links must be noted before the event is raised. Replay feeds the queue to
// the real receiver and empties it.
void DeferredEvents::Hold(Event event, const PathText& chain) {
  event.chain.assign(chain.Data(), chain.ByteSize());
  event.links = note_.Take(chain);
  events_.push_back(std::move(event));
}

void DeferredEvents::Member(std::int64_t size) {
  Event event;
  event.size = size;
  events_.push_back(std::move(event));
}

void DeferredEvents::Infected(const PathText& chain, const Verdict& verdict) {
  Event event;
  event.kind = Kind::kInfected;
  event.verdict = verdict;
  Hold(std::move(event), chain);
}

void DeferredEvents::NotExamined(const PathText& chain,
                                 NotExaminedReason reason) {
  Event event;
  event.kind = Kind::kNotExamined;
  event.reason = reason;
  Hold(std::move(event), chain);
}

void DeferredEvents::Replay(MemberEvents& to, MemberChainNote* chains,
                            std::span<const Verdict> verdicts) {
  std::size_t infected = 0;
  for (Event& event : events_) {
    if (event.kind == Kind::kMember) {
      to.Member(event.size);
      continue;
    }
    const PathText chain = PathText::FromBytes(
        std::span<const char>(event.chain.data(), event.chain.size()));
    // Set before the event is passed on, so the receiver can look the links up while handling it.
    if (chains != nullptr && event.links) {
      chains->Set(chain, std::move(*event.links));
    }
    if (event.kind == Kind::kNotExamined) {
      to.NotExamined(chain, event.reason);
      continue;
    }
    // Indexed by infected events alone: verdicts[1] belongs to the second infected member,
    // whatever events lie between.
    const Verdict& verdict =
        infected < verdicts.size() ? verdicts[infected] : event.verdict;
    ++infected;
    to.Infected(chain, verdict);
  }
  events_.clear();
}

}  // namespace velk::containers
