// The seed of a randomised test, so that a failing round can be replayed:
// the test's own default, or VELK_TEST_SEED when that is set. Choosing it
// prints it; the test adds it to every failure message:
//   const testing::TestSeed seed = testing::ChooseTestSeed(7);
//   SCOPED_TRACE(seed.trace);
//   std::mt19937 rng(seed.value);
#pragma once

#include <cstdint>
#include <string>

namespace velk::testing {

// The seed to use and the line that shows it ("VELK_TEST_SEED=7").
struct TestSeed {
  std::uint32_t value = 0;
  std::string trace;
};

// Reads VELK_TEST_SEED (a decimal number; anything else keeps the
// default) and prints the seed on standard output.
[[nodiscard]] TestSeed ChooseTestSeed(std::uint32_t default_seed);

}  // namespace velk::testing
