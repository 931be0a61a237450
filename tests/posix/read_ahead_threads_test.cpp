// The read-ahead's default number of threads: from the cores this process
// may run on, none on two cores, a few at most on many.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>

#include "host/posix/posix_read_ahead.h"

namespace velk::posix {
namespace {

TEST(ReadAheadThreads, DefaultForCores) {
  const struct {
    unsigned cores, threads;
  } cases[] = {{0, 1}, {1, 1}, {2, 1},  {3, 2},  {4, 3},
               {7, 6}, {8, 6}, {15, 6}, {256, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cores);
    EXPECT_EQ(DefaultReadAheadThreadsFor(c.cores), c.threads);
  }
}

// Counted from this process's affinity, not from the machine's cores: a
// run pinned to two cores starts no worker.
TEST(ReadAheadThreads, DefaultFollowsTheAffinity) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::size_t first[2] = {0, 0};
  std::size_t found = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) first[found++] = cpu;
  }
  if (found < 2) GTEST_SKIP() << "this process may run on one core";
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(first[0], &two);
  CPU_SET(first[1], &two);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const unsigned pinned = DefaultReadAheadThreads();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(
      DefaultReadAheadThreads(),
      DefaultReadAheadThreadsFor(static_cast<unsigned>(CPU_COUNT(&saved))));
}

}  // namespace
}  // namespace velk::posix
