// Bad input on the fake machine: random, truncated and mutated files are
// checked without harm; a file changes only when a repair was asked for,
// the rule matched and the result says " removed!".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/engine/check_file.h"
#include "core/rules/detect.h"
#include "fake/fake_machine.h"
#include "sample_builder.h"
#include "support/check_text.h"
#include "support/test_seed.h"

namespace velk {
namespace {

using samples::Bytes;

// Checks `bytes` as a file, first without and then with Remove, and holds
// the properties that hold for any input.
void CheckAnyInput(const Bytes& bytes, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(bytes.size()) + " bytes");
  fake::FakeMachine m;
  m.shared.DefaultOpenMode = 0x80;
  Platform p = m.AsPlatform();
  ScanCounters counters;
  const char* path = "C:\\F.EXE";
  ASSERT_TRUE(m.files.AddFile(path, bytes));
  const PackedTime stamp = m.files.StampOf(path);

  // The file adapter and the detector over bytes agree.
  EXPECT_EQ(CheckFile(p, PathText(path), false), DetectInImage(bytes));
  const std::string plain =
      testing::CheckText(p, PathText(path), false, counters);
  EXPECT_EQ(m.files.FileBytes(path), bytes) << "changed without Remove";
  EXPECT_EQ(plain.find(' '), std::string::npos);

  const std::string removal =
      testing::CheckText(p, PathText(path), true, counters);
  const bool removed = removal.find(" removed!") != std::string::npos;
  if (!removed) {
    EXPECT_EQ(m.files.FileBytes(path), bytes) << "changed without a repair";
    EXPECT_EQ(m.files.StampOf(path), stamp);
    EXPECT_EQ(counters.Cleaned, 0);
  } else {
    EXPECT_FALSE(plain.empty());
    EXPECT_LT(m.files.FileBytes(path).size(), bytes.size());
    EXPECT_EQ(counters.Cleaned, 1);
  }
  if (plain.empty()) {
    EXPECT_TRUE(removal.empty());
  }
  EXPECT_EQ(m.system.OutstandingBlocks(), 0);
  EXPECT_EQ(m.shared.DefaultOpenMode, 0x80);
  EXPECT_EQ(m.files.OpenHandleCount(), 0);
}

TEST(CheckFileProperty, RandomBytesOfAnyLength) {
  const testing::TestSeed seed = testing::ChooseTestSeed(20261222);
  SCOPED_TRACE(seed.trace);
  std::mt19937 rng(seed.value);
  std::vector<std::size_t> lengths = {0, 1, 2, 3, 29, 30, 31, 439, 65534};
  for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 65535);
  for (const std::size_t n : lengths) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    CheckAnyInput(b, "random");
    // The same with a mark, so the MZ arithmetic is taken.
    if (n >= 2) {
      b[0] = 'M';
      b[1] = 'Z';
      CheckAnyInput(b, "random MZ");
    }
  }
}

TEST(CheckFileProperty, TruncatedSamples) {
  const std::vector<Bytes> samples = {
      samples::InfectMz(samples::CleanMz(1200), 438),
      samples::InfectMz(samples::InfectMz(samples::CleanMz(900), 434), 666),
      samples::InfectCom(samples::CleanCom(800), 513),
  };
  for (const Bytes& full : samples) {
    // Every length near the header and near the end, a stride between.
    for (std::size_t n = 0; n <= full.size();
         n += (n < 64 || n + 80 > full.size()) ? 1u : 37u) {
      CheckAnyInput(Bytes(full.begin(), full.begin() + static_cast<long>(n)),
                    "truncated");
    }
  }
}

// Infected samples with bytes changed at random: most no longer match,
// some match with a broken tail; none may harm the file unless repaired.
TEST(CheckFileProperty, MutatedSamples) {
  const testing::TestSeed seed = testing::ChooseTestSeed(7);
  SCOPED_TRACE(seed.trace);
  std::mt19937 rng(seed.value);
  const Bytes base = samples::InfectMz(samples::CleanMz(1500), 511);
  for (int i = 0; i < 300; ++i) {
    Bytes b = base;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      // Mostly in the header and at the front and end of the body.
      const std::size_t at = rng() % 3 == 0   ? rng() % 30
                             : rng() % 2 == 0 ? 1500 + rng() % 60
                                              : b.size() - 1 - rng() % 10;
      b[at] = static_cast<std::uint8_t>(rng());
    }
    CheckAnyInput(b, "mutated " + std::to_string(i));
  }
}

}  // namespace
}  // namespace velk
