// The screen reporter's texts that no whole-screen test shows: the result
// text of every outcome, and the diagnostics lines beside the screen.
#include "console/screen_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "support/text_string.h"

namespace velk {
namespace {

TEST(DetectionText, EveryOutcome) {
  const struct {
    Verdict verdict;
    const char* text;
  } cases[] = {
      {{Outcome::kClean, 0}, ""},
      {{Outcome::kNoMemory, 0}, ""},
      {{Outcome::kFound, 438}, "Velkor.438"},
      {{Outcome::kRemoved, 434}, "Velkor.434 removed!"},
      {{Outcome::kUnknownVariant, 5001}, "Velkor.5001 unknown variant!"},
      {{Outcome::kRepairFailed, 666}, "Velkor.666 repair failed!"},
      {{Outcome::kFound, 0}, "Velkor.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(testing::Str(DetectionText(c.verdict)), c.text);
  }
}

TEST(ScreenReporter, NotExaminedGoesBesideTheScreenWithASafeName) {
  fake::FakeMachine m;
  m.reporter.NotExamined(PathText("C:\\A\x1B[2J.EXE"),
                         NotExaminedReason::kUnreadable);
  EXPECT_EQ(m.console.transcript, "");
  EXPECT_EQ(m.diagnostics.lines,
            (std::vector<std::string>{
                "velkscan: C:\\A?[2J.EXE: cannot be read, not examined"}));
}

// A path that fills the whole path capacity keeps its reason: the line is
// not cut at the capacity of a path.
TEST(ScreenReporter, NotExaminedLineHoldsAWholePath) {
  fake::FakeMachine m;
  const std::string path = "/" + std::string(kPathCapacity - 1, 'p');
  m.reporter.NotExamined(PathText::FromBytes({path.data(), path.size()}),
                         NotExaminedReason::kPathTooLong);
  EXPECT_EQ(m.diagnostics.lines,
            (std::vector<std::string>{"velkscan: " + path +
                                      ": path too long, not examined"}));
}

TEST(ScreenReporter, WithoutASinkNotExaminedShowsNothing) {
  fake::FakeMachine m;
  ScreenReporter bare(m.console, m.files.Rules());
  bare.NotExamined(PathText("C:\\X.EXE"), NotExaminedReason::kLocked);
  EXPECT_EQ(m.console.transcript, "");
  EXPECT_TRUE(m.diagnostics.lines.empty());
}

}  // namespace
}  // namespace velk
