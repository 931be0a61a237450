// The walk on the fake DOS machine: what it lists, counts and shows, where
// it leaves the current directory, and how a key or a directory that
// cannot be entered ends or shortens it.
#include "core/scan/directory_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/velkscan/scan_tally.h"
#include "core/scan/main_sequence.h"
#include "fake/fake_machine.h"
#include "support/text_string.h"

namespace velk {
namespace {

// The progress lines of a walk: each path ends with a lone carriage return.
std::vector<std::string> ProgressLines(const std::string& transcript) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end;
       (end = transcript.find('\r', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(transcript.substr(start, end - start));
  }
  return lines;
}

class DirectoryWalk : public ::testing::Test {
 protected:
  void AddFile(const std::string& path, std::size_t size,
               std::uint8_t attributes = kAttrArchive) {
    ASSERT_TRUE(
        machine_.files.AddFile(path, std::string(size, 'x'), attributes));
  }

  // Makes `root` current, as the main sequence does, and walks it.
  // `only`: the one file of `root` to walk.
  int Walk(const std::string& root, ScanOptions options = {},
           const ShortText* only = nullptr) {
    const std::string current = root.size() == 2 ? root + "\\" : root;
    EXPECT_TRUE(machine_.files.SetCurrentDirectory(current));
    return machine_.Run([&](Platform& p) {
      ScanDirectory(p, tally_, PathText(root.c_str()), options, counters_,
                    only);
    });
  }

  std::string Current() {
    return testing::Str(machine_.files.GetCurrentDirectory(0));
  }

  fake::FakeMachine machine_;
  posix::ScanTally tally_{machine_.reporter};  // sees whether the walk stopped
  ScanCounters counters_;
};

TEST_F(DirectoryWalk, AnEmptyDirectoryShowsAndCountsNothing) {
  machine_.files.AddDirectory("C:\\EMPTY");
  EXPECT_EQ(Walk("C:\\EMPTY"), -1);
  EXPECT_EQ(machine_.console.transcript, "");
  EXPECT_EQ(counters_.FilesChecked, 0);
  EXPECT_EQ(counters_.BytesScanned, 0);
  EXPECT_EQ(Current(), "C:\\");
}

// Every file is listed and counted whatever its attributes; the volume
// label is not a file; a directory is walked even when named like a
// program. Entries come in listing order, a subdirectory's files before
// the parent's later entries.
TEST_F(DirectoryWalk, ListsEveryFileInListingOrder) {
  machine_.files.SetVolumeLabel('C', "DISK1");
  AddFile("C:\\HIDDEN.EXE", 1000, kAttrHidden);
  AddFile("C:\\SYSTEM.COM", 2000, kAttrSystem | kAttrReadOnly);
  machine_.files.AddDirectory("C:\\TOOLS.EXE");
  AddFile("C:\\TOOLS.EXE\\INNER.COM", 30);
  machine_.files.AddDirectory("C:\\SECRET", kAttrDirectory | kAttrHidden);
  AddFile("C:\\SECRET\\NOTES.TXT", 4);
  AddFile("C:\\READONLY.TXT", 500, kAttrReadOnly);

  Walk("C:");
  EXPECT_EQ(ProgressLines(machine_.console.transcript),
            (std::vector<std::string>{
                "C:\\HIDDEN.EXE", "C:\\SYSTEM.COM", "C:\\TOOLS.EXE\\INNER.COM",
                "C:\\SECRET\\NOTES.TXT", "C:\\READONLY.TXT"}));
  EXPECT_EQ(counters_.FilesChecked, 5);
  EXPECT_EQ(counters_.BytesScanned, 3534);
  EXPECT_EQ(counters_.Infected, 0);
  // The root's own ".." fails silently and leaves nothing pending.
  EXPECT_EQ(Current(), "C:\\");
  EXPECT_EQ(machine_.files.IoResult(), 0);
  EXPECT_EQ(machine_.files.ActiveListingCount(), 0);
}

// Files too small or too large to be candidates are still counted.
// A file named as the scan path: that entry of the root alone, not its
// neighbours, not a file of the same name below, not a directory.
TEST_F(DirectoryWalk, OneFileOfTheRootAlone) {
  AddFile("C:\\GAMES\\ONE.EXE", 1000);
  AddFile("C:\\GAMES\\TWO.EXE", 2000);
  AddFile("C:\\GAMES\\SUB\\TWO.EXE", 4000);
  AddFile("C:\\GAMES\\TWO.EXX", 8000);
  machine_.files.AddDirectory("C:\\GAMES\\DIR.EXE");
  AddFile("C:\\GAMES\\DIR.EXE\\INNER.EXE", 16000);

  const ShortText two("TWO.EXE");
  Walk("C:\\GAMES", {}, &two);
  EXPECT_EQ(ProgressLines(machine_.console.transcript),
            (std::vector<std::string>{"C:\\GAMES\\TWO.EXE"}));
  EXPECT_EQ(counters_.FilesChecked, 1);
  EXPECT_EQ(counters_.BytesScanned, 2000);
  EXPECT_EQ(Current(), "C:\\");

  machine_.console.transcript.clear();
  counters_ = {};
  const ShortText directory("DIR.EXE");
  Walk("C:\\GAMES", {}, &directory);
  EXPECT_EQ(machine_.console.transcript, "");
  EXPECT_EQ(counters_.FilesChecked, 0);
  EXPECT_FALSE(tally_.Stopped());
}

TEST_F(DirectoryWalk, CountsFilesOfEverySize) {
  for (const std::size_t size : {0u, 438u, 439u, 65534u, 65535u, 100000u}) {
    AddFile("C:\\S" + std::to_string(size) + ".EXE", size);
  }
  Walk("C:");
  EXPECT_EQ(counters_.FilesChecked, 6);
  EXPECT_EQ(counters_.BytesScanned, 0 + 438 + 439 + 65534 + 65535 + 100000);
}

// A long path shows as its first 3 characters, ".." and its last 42; the
// rest of the previous, longer progress line is cleared.
TEST_F(DirectoryWalk, ProgressLineShortensLongPathsAndClearsTheRest) {
  const std::string deep = "C:\\SOFTWARE\\ARCHIVES\\GAMES1\\ADVENTUR\\LEVELS";
  const std::string longer = deep + "\\MAPEDIT.EXE";        // 55 characters
  const std::string fits = deep.substr(0, 35) + "\\X.COM";  // 41 characters
  AddFile(longer, 10);
  AddFile(fits, 10);
  machine_.files.AddDirectory(deep.substr(0, 35));

  Walk("C:");
  const std::vector<std::string> lines =
      ProgressLines(machine_.console.transcript);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "C:\\.." + longer.substr(longer.size() - 42));
  EXPECT_EQ(lines[0].size(), 47u);
  EXPECT_EQ(lines[1], fits);
  // Both were drawn on the same row; the second covers the first.
  EXPECT_EQ(machine_.console.RowText(machine_.console.cursor_y), fits);
  EXPECT_EQ(machine_.console.cursor_x, 0);
}

// A directory that cannot be made current is passed over, the walk going
// on with the next entry of its parent.
// No work block for a candidate's check: run-time error 203 ends the
// program there, after the exit procedures; files too small to be
// candidates need no block.
TEST_F(DirectoryWalk, ExhaustedHeapEndsTheWalkWithError203) {
  AddFile("C:\\TINY.EXE", 100);
  AddFile("C:\\GAME.EXE", 1000);
  machine_.system.heap_exhausted = true;
  EXPECT_EQ(Walk("C:"), 203);
  EXPECT_EQ(machine_.console.transcript,
            "C:\\TINY.EXE\rC:\\GAME.EXE\rProgram error 203 at 0000:0000.\r\n");
  EXPECT_EQ(counters_.FilesChecked, 2);
}

TEST_F(DirectoryWalk, PassesOverADirectoryThatCannotBeEntered) {
  machine_.files.AddDirectory("C:\\GAMES\\BROKEN");
  AddFile("C:\\GAMES\\BROKEN\\LOST.EXE", 1000);
  AddFile("C:\\GAMES\\AFTER.EXE", 1000);
  fake::CriticalFault fault;
  fault.op = fake::FileOp::kChangeDirectory;
  fault.path = "C:\\GAMES\\BROKEN";
  fault.times = -1;
  machine_.files.ArrangeCriticalError(fault);
  Walk("C:\\GAMES");
  EXPECT_EQ(ProgressLines(machine_.console.transcript),
            (std::vector<std::string>{"C:\\GAMES\\AFTER.EXE"}));
  EXPECT_EQ(Current(), "C:\\");
  EXPECT_EQ(machine_.files.IoResult(), 0);
}

// A key pressed while a subdirectory is walked ends the whole walk after
// the entry at hand; the statistics follow and the run ends with 0. The
// key stays waiting.
// A listing holds its find state until FindClose (on DOS a find area of
// the layer's table, one per level): every level closes its own, however
// its listing ended.
TEST_F(DirectoryWalk, EveryLevelClosesItsListingHoweverItEnds) {
  const struct {
    const char* name;
    int find_failures;  // FindNext calls on C:\A\B that fail (Fail)
  } cases[] = {{"exhausted", 0}, {"failed by a device error", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeMachine m;
    ASSERT_TRUE(m.files.AddFile("C:\\A\\B\\ONE.EXE", std::string(500, 'x')));
    ASSERT_TRUE(m.files.AddFile("C:\\A\\B\\TWO.EXE", std::string(500, 'x')));
    ASSERT_TRUE(m.files.AddFile("C:\\A\\THREE.EXE", std::string(500, 'x')));
    if (c.find_failures > 0) {
      fake::CriticalFault fault;
      fault.op = fake::FileOp::kFind;
      fault.path = "C:\\A\\B";
      fault.times = c.find_failures;
      m.files.ArrangeCriticalError(fault);
    }
    ASSERT_TRUE(m.files.SetCurrentDirectory("C:\\A"));
    ScanCounters totals;
    EXPECT_EQ(m.Run([&](Platform& p) {
      ScanDirectory(p, m.reporter, PathText("C:\\A"), ScanOptions{}, totals);
    }),
              -1);
    EXPECT_EQ(m.files.ActiveListingCount(), 0);
  }
}

class KeyStop : public DirectoryWalk {
 protected:
  // The key arrives while DOS is asked to enter C:\A\B (a critical error
  // there lets the test act at that moment; it is ignored).
  static std::uint8_t PressKey(void* context, const Registers&) {
    static_cast<fake::FakeConsole*>(context)->PressKey('x');
    return 0;
  }
  void SetUp() override {
    AddFile("C:\\A\\ONE.EXE", 1000);
    AddFile("C:\\A\\B\\TWO.EXE", 2000);
    AddFile("C:\\A\\B\\THREE.EXE", 4000);
    AddFile("C:\\A\\LATER.EXE", 8000);
    AddFile("C:\\LAST.EXE", 16000);
    fake::CriticalFault fault;
    fault.op = fake::FileOp::kChangeDirectory;
    fault.path = "C:\\A\\B";
    machine_.files.ArrangeCriticalError(fault);
    machine_.system.SetCriticalErrorRoutine(PressKey, &machine_.console);
  }
};

TEST_F(KeyStop, EndsTheWholeWalkAndLeavesTheKeyWaiting) {
  Walk("C:");
  // C:\A\B's first entry "." is at hand when the key is seen.
  EXPECT_EQ(ProgressLines(machine_.console.transcript),
            (std::vector<std::string>{"C:\\A\\ONE.EXE"}));
  EXPECT_EQ(counters_.FilesChecked, 1);
  EXPECT_EQ(Current(), "C:\\A\\B");
  EXPECT_EQ(machine_.console.keys.size(), 1u);
  EXPECT_EQ(machine_.files.ActiveListingCount(), 0);
  EXPECT_TRUE(tally_.Stopped());
}

TEST_F(KeyStop, TheStatisticsFollowAndTheRunEndsWithZero) {
  machine_.system.params = {"C:\\"};
  EXPECT_EQ(machine_.Run([&](Platform& p) {
    const DosCommandLine line(p.system);
    MainSequence(p, machine_.reporter, line.AsInvocation());
  }),
            0);
  EXPECT_NE(machine_.console.transcript.find(
                "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."),
            std::string::npos)
      << machine_.console.transcript;
  EXPECT_NE(machine_.console.transcript.find("Scanning finished!"),
            std::string::npos);
  EXPECT_EQ(machine_.console.keys.size(), 1u);
}

}  // namespace
}  // namespace velk
