// The seed of a randomised test.
#include "support/test_seed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velk::testing {

// Picks the seed of a randomised test, from the environment if it holds a valid number, and prints
// it beside the running test's name.
TestSeed ChooseTestSeed(std::uint32_t default_seed) {
  TestSeed seed{default_seed, {}};
  if (const char* text = std::getenv("VELK_TEST_SEED")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a number: "7x" stops at the x and keeps the default.
    if (*text != '\0' && *end == '\0' && value <= UINT32_MAX) {
      seed.value = static_cast<std::uint32_t>(value);
    }
  }
  seed.trace = "VELK_TEST_SEED=" + std::to_string(seed.value);
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("[   SEED   ] %s.%s %s\n", test ? test->test_suite_name() : "",
              test ? test->name() : "", seed.trace.c_str());
  // Flushed at once so the seed is visible even if the test crashes.
  std::fflush(stdout);
  return seed;
}

}  // namespace velk::testing
