// The sample builder on the fake machine: what the engine finds in every
// kind of sample is what the builder says it holds, and sample names never
// repeat.
#include "sample_builder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/engine/check_file.h"
#include "fake/fake_machine.h"
#include "sample_tree.h"
#include "support/check_text.h"

namespace velk {
namespace {

using samples::Bytes;

// The result lines of a removal run on the fake machine, layer by layer.
std::vector<std::string> RemovalRun(const Bytes& bytes) {
  fake::FakeMachine m;
  Platform p = m.AsPlatform();
  ScanCounters counters;
  EXPECT_TRUE(m.files.AddFile("C:\\S.EXE", bytes));
  std::vector<std::string> lines;
  for (int layer = 0; layer < 10; ++layer) {
    const std::string line =
        testing::CheckText(p, PathText("C:\\S.EXE"), true, counters);
    if (line.empty()) break;
    lines.push_back(line);
    if (line.find(" removed!") == std::string::npos) break;
  }
  return lines;
}

std::string PlainRun(const Bytes& bytes) {
  fake::FakeMachine m;
  Platform p = m.AsPlatform();
  ScanCounters counters;
  EXPECT_TRUE(m.files.AddFile("C:\\S.EXE", bytes));
  return testing::CheckText(p, PathText("C:\\S.EXE"), false, counters);
}

TEST(SampleBuilder, EngineAgreesWithEveryKind) {
  const std::vector<std::string> kinds = {
      "clean-mz",          "clean-com",         "velkor-434",
      "velkor-438",        "velkor-511",        "velkor-513",
      "velkor-666",        "velkor-434-434",    "velkor-438-666",
      "velkor-511-513",    "velkor-500",        "velkor-437",
      "velkor-5001",       "velkor-6000",       "velkor-434-5001",
      "com-velkor-438",    "com-velkor-700",    "miss-alloc-window",
      "miss-delta-window", "miss-mcb-window",   "miss-mcb-skipped",
      "miss-entry-0",      "miss-entry-1",      "miss-entry-2",
      "miss-jump-entry-2", "miss-entry-at-end", "miss-entry-past-end"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    const auto wanted = samples::ParseKind(kind, 2000);
    ASSERT_TRUE(wanted.has_value());
    const Bytes bytes = samples::Build(*wanted);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(PlainRun(bytes), samples::ExpectedDetection(*wanted));
    EXPECT_EQ(RemovalRun(bytes), samples::ExpectedRemoval(*wanted));
  }
  EXPECT_FALSE(samples::ParseKind("velkor-", 2000).has_value());
  EXPECT_FALSE(samples::ParseKind("velkor-43x", 2000).has_value());
  EXPECT_FALSE(samples::ParseKind("com-velkor-438-434", 2000).has_value());
  EXPECT_FALSE(samples::ParseKind("dirty", 2000).has_value());
  EXPECT_TRUE(samples::Build(*samples::ParseKind("velkor-40", 2000)).empty())
      << "a body too short for the signatures and the tail";
}

// Sample names stay as they were below 10,000 (a seed gives the tree it
// always gave) and never repeat above it.
TEST(SampleFileName, UniqueForEveryIndex) {
  const struct {
    std::size_t index;
    const char* name;
  } cases[] = {
      {0, "PROG0000.EXE"},          {42, "PROG0042.EXE"},
      {9999, "PROG9999.EXE"},       {10000, "PRO10000.EXE"},
      {123456, "PR123456.EXE"},     {99999999, "99999999.EXE"},
      {123456789, "123456789.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(samples::SampleFileName("PROG", c.index, "EXE"), c.name);
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < 250000; ++i) {
    ASSERT_TRUE(seen.insert(samples::SampleFileName("TOOL", i, "COM")).second)
        << i;
  }
}

}  // namespace
}  // namespace velk
