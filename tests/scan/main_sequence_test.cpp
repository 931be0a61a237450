// The main sequence on the fake DOS machine: banner, usage screen, the scan
// path's normalisation, the FATAL ERROR exit, switches and the scan title.
#include "core/scan/main_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "sample_builder.h"
#include "support/main_sequence_probe.h"
#include "support/output_text.h"

namespace velk {
namespace {

std::string Bar(const std::string& text) { return testing::TitleBarText(text); }

// The main sequence as the DOS program runs it: the command line read by
// the DOS rule.
void RunDos(Platform& p, Reporter& reporter, const ScanHooks& hooks = {}) {
  // Reads the parameters from the fake system, so system.params has to be set before this call.
  const DosCommandLine line(p.system);
  MainSequenceProbe::Run(p, reporter, line.AsInvocation(), hooks);
}

// Every test starts with directories on C: and D: and a bare A: drive; tests that need B: or files
// add them. Within one test the machine is kept between runs, so its files and transcript carry
// over from one run to the next.
class MainSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.files.AddDirectory("C:\\DOS");
    machine_.files.AddDirectory("C:\\GAMES\\ARCADE");
    machine_.files.AddDrive('A');
    machine_.files.AddDrive('D');
    machine_.files.AddDirectory("D:\\WORK");
  }

  // Returns the program's exit code. The transcript is not cleared here, so a test that runs more
  // than once and searches the output has to clear it between runs.
  int Run(std::vector<std::string> params) {
    machine_.system.params = std::move(params);
    return machine_.Run([&](Platform& p) { RunDos(p, machine_.reporter); });
  }

  // A progress line's carriage return does not split a line; it stays inside the entry, and the
  // expected texts below contain it.
  std::vector<std::string> Output() const {
    return testing::SplitLines(machine_.console.transcript);
  }

  // Compares whole lines, so a text that is only part of a longer line, or follows a carriage
  // return in it, does not count.
  bool Wrote(const std::string& line) const {
    for (const auto& l : Output()) {
      if (l == line) return true;
    }
    return false;
  }

  fake::FakeMachine machine_;
};

// The complete output is compared, so each change to the wording, spacing or line order of the
// usage screen has to be made here too.
TEST_F(MainSequenceTest, NoParametersShowTheUsageScreen) {
  EXPECT_EQ(Run({}), 0);
  const std::vector<std::string> expected = {
      "",
      Bar("Velkscan - Velkor Virus Detector and Remover \u25A0 Version 1.21"),
      "Checks memory first, then scans a drive or directory for Velkor "
      "viruses.",
      "",
      Bar("Usage and parameters"),
      "",
      "usage: Velkscan drive:[\\path] [-r(emove)|-k(ill)|-d(elete)] [-?|/?] "
      "{-a(ll)}",
      "-? /?              Show this short help.",
      "Drive:  Drive:\\    Scanns recursivly the drive from the root "
      "directory.",
      "Drive:\\Path        Scanns recursivly the drive from the given "
      "directory.",
      ".                  Scanns recursivly the current directory.",
      "-a /a              Scann all files (*.*), default: .EXE, .COM & .OV?",
      "-d /d              Deletes infected files. Undeleteable! No query is "
      "made!",
      "-r /r -k /k        Remove/kill the virus from the infected files. NO "
      "QUERY!",
      "",
      Bar("Detects und removes the following variants"),
      "     \u25A0 Velkor.438.A/C/Unk (aka Nimbra.438), Velkor.434",
      "     \u25A0 Velkor.666 (aka Skarn2.666)",
      "     ? Should remove the 511 and 513 variants, but currently I have no",
      "     ? samples. So please provide me these variants to improve this "
      "cleaner!",
      "",
  };
  EXPECT_EQ(Output(), expected);
}

// Only the first parameter's second character matters: "a?bc" asks for help, while a lone "?" has
// no second character and is taken as a scan path.
TEST_F(MainSequenceTest, HelpRequestsByTheSecondCharacter) {
  struct Case {
    std::vector<std::string> params;
    bool usage;
  };
  const Case cases[] = {
      {{"-?"}, true},       {{"/?"}, true},   {{"x?"}, true},
      {{"-?", "-r"}, true}, {{"a?bc"}, true}, {{"?"}, false},
      {{"C:\\DOS"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params[0]);
    // A new machine for each case keeps the usage text of an earlier case out of the transcript
    // searched below.
    fake::FakeMachine fresh;
    fresh.files.AddDirectory("C:\\DOS");
    fresh.system.params = c.params;
    fresh.Run([&](Platform& p) { RunDos(p, fresh.reporter); });
    const bool usage = fresh.console.transcript.find("Usage and parameters") !=
                       std::string::npos;
    EXPECT_EQ(usage, c.usage);
  }
}

// Letters are upper-cased and a trailing backslash is dropped, except after a bare drive, where
// "c:\" stays "C:\". A "." is shown as typed, but its title names the current drive, C:.
TEST_F(MainSequenceTest, ScanPathIsNormalisedAndShown) {
  struct Case {
    std::string param;
    std::string shown;  // in the memory line
    std::string title;  // framed
  };
  const Case cases[] = {
      {"c:", "C:", "C: (EXE, COM, OV?)"},
      {"c:\\dos\\", "C:\\DOS", "C: (EXE, COM, OV?)"},
      {"c:\\", "C:\\", "C: (EXE, COM, OV?)"},
      {"d:\\work", "D:\\WORK", "D: (EXE, COM, OV?)"},
      {".", ".", "C: (EXE, COM, OV?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    // Several cases expect the same title, so without this an earlier run's line would satisfy the
    // check for a later one.
    machine_.console.transcript.clear();
    EXPECT_EQ(Run({c.param}), 0);
    EXPECT_TRUE(
        Wrote("\u25A0 Memory check passed! Now scanning \"" + c.shown + "\""));
    EXPECT_TRUE(Wrote(Bar(c.title)));
  }
}

// From the memory line on, a scan writes: an empty line, the scan title,
// a progress line per file (each ended by a lone CR, a result line over
// it), the last progress line cleared and ended, then the statistics.
TEST_F(MainSequenceTest, AScanWritesItsLinesInOrder) {
  ASSERT_TRUE(machine_.files.AddFile(
      "C:\\DOS\\SICK.EXE", samples::InfectMz(samples::CleanMz(2000), 438)));
  ASSERT_TRUE(
      machine_.files.AddFile("C:\\DOS\\README.TXT", std::string(10, 'x')));
  EXPECT_EQ(Run({"c:\\dos"}), 0);
  std::vector<std::string> lines = Output();
  const std::string memory_line =
      "\u25A0 Memory check passed! Now scanning \"C:\\DOS\"";
  // Drops the banner and everything else before the memory line, so this test does not depend on
  // their text.
  std::size_t first = 0;
  while (first < lines.size() && lines[first] != memory_line) ++first;
  ASSERT_LT(first, lines.size()) << machine_.console.transcript;
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
  // The result line overwrites its file's progress line after the carriage return. The path has 15
  // characters and is padded with 36 spaces, which puts the virus name at column 51, counted from
  // 0. The clean README.TXT leaves only its progress line, and even this small total is shown as 1
  // MB. Nothing is cleaned because no switch was given.
  const std::vector<std::string> expected = {
      memory_line,
      "",
      Bar("C: (EXE, COM, OV?)"),
      "C:\\DOS\\SICK.EXE\r" + std::string("C:\\DOS\\SICK.EXE") +
          std::string(51 - 15, ' ') + "Velkor.438",
      "C:\\DOS\\README.TXT\r",
      Bar("Statistics"),
      "2 files checked. 1 MB scanned. 1 infected, 0 cleaned.",
      Bar("Scanning finished! Have a virus free time!"),
  };
  EXPECT_EQ(lines, expected);
  // The screen shows the result line, then the cleared progress line.
  const int stats_row = machine_.console.cursor_y - 3;
  EXPECT_EQ(machine_.console.RowText(stats_row - 1), "");
  EXPECT_EQ(machine_.console.RowText(stats_row - 2).substr(0, 15),
            "C:\\DOS\\SICK.EXE");
}

// A bare drive is reported with a backslash added, "q:" as "Q:\". With this single path invalid,
// the error is the last line and no statistics follow.
TEST_F(MainSequenceTest, InvalidPathEndsWithExitCodeThree) {
  struct Case {
    std::string param;
    std::string line;
  };
  const Case cases[] = {
      {"q:", "FATAL ERROR: Invalid drive or path: Q:\\"},
      {"c:\\nothere", "FATAL ERROR: Invalid drive or path: C:\\NOTHERE"},
      {"?", "FATAL ERROR: Invalid drive or path: ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    machine_.console.transcript.clear();
    EXPECT_EQ(Run({c.param}), 3);
    EXPECT_EQ(Output().back(), c.line);
    EXPECT_EQ(machine_.console.transcript.find("Statistics"),
              std::string::npos);
  }
}

// A file named as the scan path is scanned alone on the host only: DOS
// takes it for an invalid path.
TEST_F(MainSequenceTest, AFileAsTheScanPathIsAnInvalidPathOnDos) {
  ASSERT_TRUE(machine_.files.AddFile("C:\\DOS\\GAME.EXE", "MZ"));
  EXPECT_EQ(Run({"c:\\dos\\game.exe", "-r"}), 3);
  EXPECT_EQ(Output().back(),
            "FATAL ERROR: Invalid drive or path: C:\\DOS\\GAME.EXE");
}

TEST_F(MainSequenceTest, LongParameterIsCutTo79Characters) {
  std::string path = "C:\\GAMES\\";
  while (path.size() < 100) path += "ABCDEFGH\\";
  EXPECT_EQ(Run({path}), 3);
  // The cut falls inside a name: 9 + 7 * 9 = 72 characters, then seven letters of the next
  // ABCDEFGH. It therefore ends in G, and the backslash step below acts only if the path is built
  // differently. The cut path names no existing directory, hence exit code 3.
  const std::string cut = path.substr(0, 79);
  std::string shown = cut;
  if (shown.back() == '\\') shown.pop_back();
  EXPECT_TRUE(
      Wrote("\u25A0 Memory check passed! Now scanning \"" + shown + "\""));
}

// The switch letter is taken in either case, and the text after it is ignored, as in "/remove". A
// fourth parameter has no effect, a one-character "r" has no second character, and an empty second
// parameter does not keep the third from being read.
TEST_F(MainSequenceTest, SwitchesComeFromTheSecondCharacterOfParameters2And3) {
  struct Case {
    std::vector<std::string> params;
    bool remove, del, all;
  };
  const Case cases[] = {
      {{"C:", "-K"}, true, false, false},
      {{"C:", "-r"}, true, false, false},
      {{"C:", "/remove"}, true, false, false},
      {{"C:", "/a", "-d"}, false, true, true},
      {{"C:", "-d", "-a"}, false, true, true},
      {{"C:", "-x"}, false, false, false},
      {{"C:", "-a", "-a"}, false, false, true},
      {{"C:", "-x", "-y", "-r"}, false, false, false},
      {{"C:", "r"}, false, false, false},
      {{"C:", "", "-k"}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.size() > 1 ? c.params[1] : "");
    fake::FakeMachine m;
    m.system.params = c.params;
    // Only the command line is parsed here; no scan runs, so the options are checked before
    // anything could use them.
    const DosCommandLine line(m.system);
    const ScanOptions o = line.AsInvocation().options;
    EXPECT_EQ(o.Remove, c.remove);
    EXPECT_EQ(o.Delete, c.del);
    EXPECT_EQ(o.AllFiles, c.all);
  }
}

TEST_F(MainSequenceTest, AllFilesChangesTheScanTitle) {
  EXPECT_EQ(Run({"c:\\dos", "-a"}), 0);
  EXPECT_TRUE(Wrote(Bar("C: (All files)")));
}

// The hook lambdas capture nothing and report through these variables instead. They outlive the
// fixture, so the test resets them before each counted run.
int floppy_calls = 0;
int floppy_drive = -1;
int disk_calls = 0;

// A path on A: or B: calls the floppy hook with the drive number, 0 for A: and 1 for B:. Paths on
// C: and D: call the disk hook once instead, and floppy_drive then keeps its -1.
TEST_F(MainSequenceTest, FloppyAndDiskHooks) {
  struct Case {
    std::string param;
    int floppy, drive, disk;
  };
  const Case cases[] = {
      {"a:", 1, 0, 0}, {"C:\\DOS", 0, -1, 1}, {"d:", 0, -1, 1}};
  machine_.files.AddDrive('B');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    floppy_calls = disk_calls = 0;
    floppy_drive = -1;
    machine_.system.params = {c.param};
    machine_.Run([&](Platform& p) {
      RunDos(p, machine_.reporter,
             {[](std::int16_t d) {
                ++floppy_calls;
                floppy_drive = d;
              },
              [] { ++disk_calls; }});
    });
    EXPECT_EQ(floppy_calls, c.floppy);
    EXPECT_EQ(floppy_drive, c.drive);
    EXPECT_EQ(disk_calls, c.disk);
  }
  floppy_calls = 0;
  machine_.system.params = {"b:\\"};
  machine_.Run([&](Platform& p) {
    RunDos(p, machine_.reporter,
           {[](std::int16_t d) { floppy_drive = d; }, [] {}});
  });
  // The last case of the loop left -1 here, so the 1 can only come from this run's hook.
  EXPECT_EQ(floppy_drive, 1);
}

TEST_F(MainSequenceTest, StartDriveAndDirectoryAreCurrentAgainAtExit) {
  machine_.files.SetCurrentDrive('D');
  machine_.files.SetCurrentDirectory("D:\\WORK");
  // DOS keeps a current directory for each drive, so this gives C: one of its own while D: stays
  // the drive the run starts from. The scan of C:\GAMES then has to find its way back to D:\WORK.
  machine_.files.SetCurrentDirectory("C:\\DOS");
  EXPECT_EQ(Run({"c:\\games"}), 0);
  EXPECT_EQ(machine_.files.CurrentDrive(), 'D');
  EXPECT_TRUE(machine_.files.GetCurrentDirectory(0) == "D:\\WORK");
}

// The core takes several paths from the host's command line (DOS reads
// one): one memory check, each path titled and walked in order, the
// FATAL ERROR line for a path that cannot be entered while the others go
// on, the statistics over all of them, exit code 3.
class SeveralPaths : public MainSequenceTest {
 protected:
  // Fills the invocation directly instead of going through system.params, so the paths reach
  // MainSequence as typed, relative and lower-case ones included. The typed paths stay alive until
  // the run has returned.
  int RunPaths(const std::vector<std::string>& paths, ScanOptions options) {
    std::vector<TypedPath> typed;
    for (const std::string& path : paths) typed.emplace_back(path);
    Invocation invocation;
    invocation.paths = typed;
    invocation.options = options;
    return machine_.Run(
        [&](Platform& p) { MainSequence(p, machine_.reporter, invocation); });
  }

  // The lines from the memory line on, each progress line dropped up to
  // its carriage return.
  std::vector<std::string> ScanLines() const {
    std::vector<std::string> lines;
    // Once set it stays set, so everything from the memory line to the end is kept.
    bool seen = false;
    for (std::string line : Output()) {
      seen = seen || line.starts_with("\u25A0 Memory check passed!");
      if (!seen) continue;
      // Cutting at the last carriage return leaves what was written over the progress line: the
      // result line for an infected file, an empty string for a file without a result.
      if (const auto cr = line.rfind('\r'); cr != std::string::npos) {
        line.erase(0, cr + 1);
      }
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(SeveralPaths, EachIsWalkedAndOneReportClosesTheRun) {
  ASSERT_TRUE(machine_.files.AddFile(
      "C:\\DOS\\SICK.EXE", samples::InfectMz(samples::CleanMz(2000), 438)));
  ASSERT_TRUE(machine_.files.AddFile(
      "D:\\WORK\\ILL.COM", samples::InfectMz(samples::CleanMz(2000), 666)));
  ASSERT_TRUE(machine_.files.AddFile("D:\\WORK\\NOTE.TXT", "x"));
  // The relative "arcade" resolves from here. It is listed after a path on D:, so it also shows
  // that the earlier walk does not change what a relative path means.
  machine_.files.SetCurrentDirectory("C:\\GAMES");
  EXPECT_EQ(RunPaths({"c:\\dos", "q:", "d:\\work", "arcade"}, {}), 3);
  // The memory line names only the first path. NOTE.TXT has no result, so its progress line
  // shrinks to the empty entry before the next title, yet it counts as the third file. ARCADE is
  // empty and adds only its title and a blank line. The bad drive Q: alone turns the exit code
  // into 3.
  const std::vector<std::string> expected = {
      "\u25A0 Memory check passed! Now scanning \"C:\\DOS\"",
      "",
      Bar("C: (EXE, COM, OV?)"),
      "C:\\DOS\\SICK.EXE" + std::string(51 - 15, ' ') + "Velkor.438",
      "",
      "FATAL ERROR: Invalid drive or path: Q:\\",
      "",
      Bar("D: (EXE, COM, OV?)"),
      "D:\\WORK\\ILL.COM" + std::string(51 - 15, ' ') + "Velkor.666",
      "",
      Bar("C: (EXE, COM, OV?)"),  // ARCADE, typed relative to C:\GAMES
      "",
      Bar("Statistics"),
      "3 files checked. 1 MB scanned. 2 infected, 0 cleaned.",
      Bar("Scanning finished! Have a virus free time!"),
  };
  EXPECT_EQ(ScanLines(), expected) << machine_.console.transcript;
  EXPECT_TRUE(machine_.files.GetCurrentDirectory(0) == "C:\\GAMES");
}

// Every path entered: exit code 0. A key stops the walk and the scan of
// every later path; the statistics close the run.
TEST_F(SeveralPaths, AKeyStopsTheRun) {
  ASSERT_TRUE(machine_.files.AddFile("C:\\DOS\\A.EXE", "x"));
  ASSERT_TRUE(machine_.files.AddFile("C:\\DOS\\B.EXE", "x"));
  // The run without a key sets the baseline of two files that the stopped run must stay below.
  EXPECT_EQ(RunPaths({"c:\\dos", "d:\\work"}, {}), 0);
  EXPECT_EQ(testing::ReadTotals(machine_.console.transcript).files, 2);
  // The first run wrote the D: title and its own totals, which would mislead the checks on the
  // second run.
  machine_.console.transcript.clear();
  // The key is already waiting when the run starts, so the first walk is cut short and D: never
  // gets its title. The exit code stays 0, because stopping by key is not an error.
  machine_.console.PressKey('x');
  EXPECT_EQ(RunPaths({"c:\\dos", "d:\\work"}, {}), 0);
  EXPECT_FALSE(Wrote(Bar("D: (EXE, COM, OV?)")));
  EXPECT_LT(testing::ReadTotals(machine_.console.transcript).files, 2)
      << machine_.console.transcript;
  EXPECT_TRUE(Wrote(Bar("Statistics")));
}

}  // namespace
}  // namespace velk
