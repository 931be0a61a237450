// The statistics report: its three lines, the dotted numbers and the
// megabyte figure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/console/screen_reporter.h"
#include "fake/fake_machine.h"
#include "support/output_text.h"

namespace velk {
namespace {

// Splits what the console recorded into lines, so the whole report can be compared at once and a
// line too many or too few fails the test.
std::vector<std::string> Lines(const std::string& transcript) {
  return testing::SplitLines(transcript);
}
std::string Bar(const std::string& text) { return testing::TitleBarText(text); }

// `line` is the middle line only; the title bars around it are the same for every case.
struct ReportCase {
  const char* name;
  ScanCounters counters;
  const char* line;
};

TEST(PrintStatistics, WritesTheTotalsBetweenTwoTitleBars) {
  // The megabytes are the whole megabytes plus one, so the figure is never 0: 1048575 bytes give 0
  // + 1 = 1, 1048576 give 1 + 1 = 2, and 59000000 give 56 + 1 = 57. Five terabytes are 5 * 1048576
  // = 5242880 megabytes, shown as 5.242.881.
  const ReportCase cases[] = {
      {"empty scan",
       {},
       "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
      {"thousands",
       {1234, 59000000, 2, 1},
       "1.234 files checked. 57 MB scanned. 2 infected, 1 cleaned."},
      {"one byte short of a megabyte",
       {1, 1048575, 0, 0},
       "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
      {"exactly a megabyte",
       {1, 1048576, 0, 0},
       "1 files checked. 2 MB scanned. 0 infected, 0 cleaned."},
      {"delete only: infected but none cleaned",
       {12, 30000, 3, 0},
       "12 files checked. 1 MB scanned. 3 infected, 0 cleaned."},
      {"zero groups keep their zeros",
       {1000000, 1048576000, 1000, 1000},
       "1.000.000 files checked. 1.001 MB scanned. 1.000 infected, 1.000 "
       "cleaned."},
      // Past the 32-bit range of the DOS total: the 64-bit sum stays right.
      {"five terabytes",
       {2, std::int64_t{5} << 40, 0, 0},
       "2 files checked. 5.242.881 MB scanned. 0 infected, 0 cleaned."},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeMachine machine;
    PrintStatistics(machine.console, c.counters);
    EXPECT_EQ(Lines(machine.console.transcript),
              (std::vector<std::string>{
                  Bar("Statistics"), c.line,
                  Bar("Scanning finished! Have a virus free time!")}));
  }
}

TEST(PrintStatistics, LeavesTheColourLightGrey) {
  fake::FakeMachine machine;
  // Yellow is set first, so light grey at the end must come from the report. The mask leaves out
  // the background, which this test does not judge.
  machine.console.SetForeground(14);
  PrintStatistics(machine.console, {});
  EXPECT_EQ(machine.console.CurrentAttribute() & 0x0F, 7);
}

}  // namespace
}  // namespace velk
