// The exit code of --exit-code from what a run met, and that the tally
// passes every event on unchanged.
#include "app/velkscan/scan_tally.h"

#include <gtest/gtest.h>

#include "fake/fake_machine.h"

namespace velk::posix {
namespace {

// An aggregate, so a table row fills it by position and leaves off what it does not need: {1} is
// one infection, {0, 1} one entry not examined, {0, 0, true} a stop alone.
struct Met {
  int infections = 0;
  int not_examined = 0;
  bool stopped = false;
};

// Replays the events of `met` into a new tally and only then asks for the code, so no count
// carries over from one call to the next. The outcome and the reason are fixed; the rows vary only
// how many events there were.
int ExitCodeOf(const Met& met, int program_code, bool exit_codes) {
  fake::FakeMachine machine;
  ScanTally tally(machine.reporter);
  for (int i = 0; i < met.infections; ++i) {
    tally.Detection(PathText("C:\\A.EXE"), {Outcome::kRemoved, 438});
  }
  for (int i = 0; i < met.not_examined; ++i) {
    tally.NotExamined(PathText("C:\\B.EXE"), NotExaminedReason::kVanished);
  }
  if (met.stopped) tally.WalkStopped();
  return tally.ExitCode(program_code, exit_codes);
}

TEST(ScanTally, ExitCodeTellsWhatWasFound) {
  struct Case {
    const char* name;
    Met met;
    int program_code;
    int with_option;
    int without_option;
  };
  // The last two columns are the code with the option and without it. Without it the program's own
  // code comes back in every row. With it a 1 from the program turns into 2, because 1 then stands
  // for an infection, while 3, 4, 203 and 255 stay even when infections were met.
  const Case cases[] = {
      {"nothing found", {}, 0, 0, 0},
      {"an infection", {1}, 0, 1, 0},
      {"an entry not examined", {0, 1}, 0, 2, 0},
      {"stopped early", {0, 0, true}, 0, 6, 0},
      {"an infection wins over an entry not examined", {2, 1}, 0, 1, 0},
      // A run that did not cover its tree says so first.
      {"a stop wins over an infection", {2, 1, true}, 0, 6, 0},
      {"a stop wins over an entry not examined", {0, 3, true}, 0, 6, 0},
      // Given up (no handle left, Q at a device-error prompt).
      {"given up", {}, 1, 2, 1},
      {"given up after an infection", {1}, 1, 2, 1},
      // The program's other codes stay.
      {"invalid path", {}, 3, 3, 3},
      {"generic test", {}, 4, 4, 4},
      {"heap", {1}, 203, 203, 203},
      {"Ctrl-C", {1, 1, true}, 255, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExitCodeOf(c.met, c.program_code, true), c.with_option);
    EXPECT_EQ(ExitCodeOf(c.met, c.program_code, false), c.without_option);
  }
}

TEST(ScanTally, PassesEveryEventOn) {
  fake::FakeMachine plain;
  fake::FakeMachine tallied;
  ScanTally tally(tallied.reporter);
  // Takes the Reporter interface, so the same calls can go to a bare reporter and to the tally
  // wrapped around another one.
  auto events = [](Reporter& r) {
    r.Banner();
    r.GenericTestBegins();
    r.GenericTestResult(ShortText("-- OK! --"));
    r.MemoryCheckPassed(PathText("C:\\"));
    r.ScanBegins(PathText("C:"), ScanOptions{true, false, false});
    r.Progress(PathText("C:\\A.EXE"));
    r.Detection(PathText("C:\\A.EXE"), {Outcome::kRemoved, 438});
    r.NotExamined(PathText("C:\\B.EXE"), NotExaminedReason::kLocked);
    r.WalkStopped();
    r.ScanEnds(ScanCounters{2, 4000, 1, 1});
    r.BadPath(PathText("Q:\\"));
    r.OutOfHandles(PathText("C:\\"));
    r.RunError(203, FarPointer{});
    r.Interrupted();
    r.Usage();
  };
  events(plain.reporter);
  events(tally);
  // Both machines start out equal, so equal transcripts and equal diagnostics mean that the tally
  // neither dropped, added nor reordered any output.
  EXPECT_EQ(tallied.console.transcript, plain.console.transcript);
  EXPECT_EQ(tallied.diagnostics.lines, plain.diagnostics.lines);
  EXPECT_EQ(tally.InfectionCount(), 1);
  EXPECT_EQ(tally.NotExaminedCount(), 1);
  EXPECT_TRUE(tally.Stopped());
}

}  // namespace
}  // namespace velk::posix
