// A failed invariant ends the program: on the host with a line on
// standard error naming the place and the condition, then an abort; with
// no end set, by a trap. A held one does nothing.
#include "core/platform/assert.h"

#include <gtest/gtest.h>

#include <csignal>

#include "host/posix/posix_assert.h"

namespace velk {
namespace {

// Every test of the suite ends as the program would, with the line.
const bool kHostEndInstalled = (posix::InstallAssertionEnd(), true);

TEST(Assert, HeldConditionDoesNothing) {
  int evaluated = 0;
  VELK_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);  // evaluated once
  EXPECT_TRUE(kHostEndInstalled);
}

TEST(AssertDeathTest, HostSaysWhereAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int length = 3;
  EXPECT_EXIT(VELK_ASSERT(length < 2), testing::KilledBySignal(SIGABRT),
              "^velkscan: internal error: .*assert_test\\.cpp:[0-9]+: "
              "assertion failed: length < 2\n$");
}

TEST(AssertDeathTest, NoEndSetTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetAssertionEnd(nullptr, nullptr);
        VELK_ASSERT(sizeof(int) == 0);
      },
      testing::KilledBySignal(SIGILL), "");
}

}  // namespace
}  // namespace velk
