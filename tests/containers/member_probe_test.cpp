// The streaming check of a member gives the verdict that the detector
// gives on the whole program, however the member's bytes are cut into
// chunks, and asks for no byte past the block from the entry point.
#include "host/containers/member_probe.h"

#include <gtest/gtest.h>

#include <random>

#include "core/rules/detect.h"
#include "sample_builder.h"
#include "support/test_seed.h"

namespace velk::containers {
namespace {

using samples::Bytes;

Bytes SampleOf(const std::string& kind, std::size_t size = 2000) {
  return samples::Build(*samples::ParseKind(kind, size));
}

// Feeds `bytes` in chunks of random sizes until the probe is done or the
// bytes end; the number of bytes fed.
std::size_t FeedInChunks(MemberProbe& probe, const Bytes& bytes,
                         std::mt19937& random) {
  std::size_t at = 0;
  while (at < bytes.size() && !probe.Done()) {
    std::uniform_int_distribution<std::size_t> length(1, 700);
    const std::size_t n = std::min(length(random), bytes.size() - at);
    probe.Feed(std::span(bytes).subspan(at, n));
    at += n;
  }
  if (at == bytes.size()) probe.End();
  return at;
}

TEST(MemberProbe, AgreesWithTheDetectorOnEveryChunking) {
  const testing::TestSeed seed = testing::ChooseTestSeed(14);
  SCOPED_TRACE(seed.trace);
  std::mt19937 random(seed.value);
  const struct {
    const char* kind;
    std::size_t size;
  } cases[] = {{"velkor-438", 2000},
               {"velkor-666-434", 2000},
               {"velkor-5001", 2000},
               {"velkor-6000", 600},
               {"com-velkor-513", 1500},
               {"clean-mz", 3000},
               {"clean-com", 500},
               {"miss-mcb-window", 2000},
               {"miss-entry-past-end", 2000},
               {"miss-jump-entry-2", 2000},
               {"velkor-52", 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Bytes bytes = SampleOf(c.kind, c.size);
    ASSERT_FALSE(bytes.empty());
    const Verdict expected = DetectInImage(bytes);
    for (int round = 0; round < 20; ++round) {
      MemberProbe probe(bytes.size());
      (void)FeedInChunks(probe, bytes, random);
      EXPECT_EQ(probe.Result(), expected);
    }
  }
}

TEST(MemberProbe, StopsAtTheEndOfTheBlock) {
  const Bytes bytes = SampleOf("velkor-438", 60000);
  MemberProbe probe(bytes.size());
  std::size_t at = 0;
  while (!probe.Done()) {
    probe.Feed(std::span(bytes).subspan(at, 1));
    ++at;
  }
  // The MZ sample's entry point is its body's start: 60,000.
  EXPECT_EQ(at, 60000u + 438u);
  EXPECT_EQ(probe.Result(), (Verdict{Outcome::kFound, 438}));
  // A header that gives no entry point needs its 30 bytes only.
  MemberProbe text(10000);
  const Bytes plain(10000, 'x');
  at = 0;
  while (!text.Done()) text.Feed(std::span(plain).subspan(at++, 1));
  EXPECT_EQ(at, 30u);
}

}  // namespace
}  // namespace velk::containers
