// The walk's check loop on the fake DOS machine with synthetic samples:
// which files reach the check, the result lines with their columns and
// colours, repairs layer by layer, unknown variants, and erasing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guards/startup.h"
#include "core/scan/directory_walk.h"
#include "fake/fake_machine.h"
#include "sample_builder.h"

namespace velk {
namespace {

namespace samples = velk::samples;

// The result lines of a walk: everything ended by CR LF; progress lines
// (ended by a lone CR) are dropped.
std::vector<std::string> ResultLines(const std::string& transcript) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < transcript.size(); ++i) {
    if (transcript.compare(i, 2, "\r\n") == 0) {
      lines.push_back(line);
      line.clear();
      ++i;
    } else if (transcript[i] == '\r') {
      line.clear();
    } else {
      line += transcript[i];
    }
  }
  return lines;
}

ScanOptions Switches(bool remove, bool erase, bool all) {
  ScanOptions options;
  options.Remove = remove;
  options.Delete = erase;
  options.AllFiles = all;
  return options;
}

// A result line as the walk writes it: the shown path padded with 43
// spaces and cut to 51 characters, then the detection.
std::string Result(const std::string& shown, const std::string& detection) {
  return (shown + std::string(43, ' ')).substr(0, 51) + detection;
}

class WalkResults : public testing::Test {
 protected:
  void Add(const std::string& path, const samples::Bytes& bytes,
           std::uint8_t attributes = kAttrArchive) {
    ASSERT_FALSE(bytes.empty()) << path;
    ASSERT_TRUE(machine_.files.AddFile(path, bytes, attributes)) << path;
  }

  std::vector<std::string> Walk(const std::string& root, ScanOptions options) {
    const std::string current = root.size() == 2 ? root + "\\" : root;
    EXPECT_TRUE(machine_.files.SetCurrentDirectory(current));
    EXPECT_EQ(machine_.Run([&](Platform& p) {
      ScanDirectory(p, machine_.reporter, PathText(root.c_str()), options,
                    counters_);
    }),
              -1);
    return ResultLines(machine_.console.transcript);
  }

  static samples::Bytes Infected438() {
    return samples::InfectMz(samples::CleanMz(2000), 438);
  }

  fake::FakeMachine machine_;
  ScanCounters counters_;
};

// Only files of 439 to 65,534 bytes are opened; all are counted.
TEST_F(WalkResults, ChecksOnlyFilesOfCandidateSize) {
  for (const std::size_t size : {438u, 439u, 65534u, 65535u}) {
    Add("C:\\S" + std::to_string(size) + ".COM",
        samples::InfectCom(samples::CleanCom(size - 434), 434));
  }
  EXPECT_EQ(Walk("C:", {}),
            (std::vector<std::string>{Result("C:\\S439.COM", "Velkor.434"),
                                      Result("C:\\S65534.COM", "Velkor.434")}));
  EXPECT_EQ(counters_.FilesChecked, 4);
  EXPECT_EQ(counters_.BytesScanned, 438 + 439 + 65534 + 65535);
  EXPECT_EQ(counters_.Infected, 2);
}

TEST_F(WalkResults, ChecksProgramsByNameUnlessAllFilesAreAsked) {
  const char* names[] = {"GAME.EXE", "GAME.COM", "GAME.OVL", "GAME.OVR",
                         "GAME.OV",  "GAME.TXT", "GAME.DLL", "GAME"};
  for (const char* name : names) Add(std::string("C:\\") + name, Infected438());

  std::vector<std::string> programs;
  for (int i = 0; i < 5; ++i) {
    programs.push_back(Result(std::string("C:\\") + names[i], "Velkor.438"));
  }
  EXPECT_EQ(Walk("C:", {}), programs);

  machine_.console.transcript.clear();
  std::vector<std::string> all;
  for (const char* name : names) {
    all.push_back(Result(std::string("C:\\") + name, "Velkor.438"));
  }
  EXPECT_EQ(Walk("C:", Switches(false, false, true)), all);
}

// Hidden, system and read-only programs are checked like any other.
TEST_F(WalkResults, ChecksHiddenAndSystemPrograms) {
  Add("C:\\HIDDEN.EXE", Infected438(), kAttrHidden);
  Add("C:\\SYSTEM.EXE", Infected438(), kAttrSystem);
  Add("C:\\READONLY.EXE", Infected438(), kAttrReadOnly);
  EXPECT_EQ(Walk("C:", {}), (std::vector<std::string>{
                                Result("C:\\HIDDEN.EXE", "Velkor.438"),
                                Result("C:\\SYSTEM.EXE", "Velkor.438"),
                                Result("C:\\READONLY.EXE", "Velkor.438")}));
}

// The result field is 51 columns wide, white; the detection follows in
// yellow; the colour is light grey again afterwards. A long path shows as
// its first 3 characters, ".." and its last 42; a path of fewer than 8
// characters is followed by 43 spaces only.
TEST_F(WalkResults, ResultLinesHaveTheirColumnsAndColours) {
  const std::string longer =
      "C:\\SOFTWARE\\ARCHIVES\\GAMES1\\ADVENTUR\\LEVELS\\MAPEDIT.EXE";
  Add(longer, Infected438());
  Add("C:\\A", Infected438());
  const std::vector<std::string> lines =
      Walk("C:", Switches(false, false, true));
  const std::string shown = "C:\\.." + longer.substr(longer.size() - 42);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], shown + "    Velkor.438");
  EXPECT_EQ(lines[1], "C:\\A" + std::string(43, ' ') + "Velkor.438");

  const int row = machine_.console.cursor_y - 2;
  for (int column = 0; column < 61; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(machine_.console.CellAt(column, row).attribute & 0x0F,
              column < 51 ? 15 : 14);
  }
  EXPECT_EQ(machine_.console.CurrentAttribute() & 0x0F, 7);
}

// With -r a file infected twice is repaired layer by layer: two result
// lines, two repairs, and the third check finds the clean host.
TEST_F(WalkResults, RepairsADoubleInfectionLayerByLayer) {
  const samples::Bytes host = samples::CleanMz(2000);
  Add("C:\\TWICE.EXE", samples::InfectMz(samples::InfectMz(host, 434), 438));
  EXPECT_EQ(Walk("C:", Switches(true, false, false)),
            (std::vector<std::string>{
                Result("C:\\TWICE.EXE", "Velkor.438 removed!"),
                Result("C:\\TWICE.EXE", "Velkor.434 removed!")}));
  EXPECT_EQ(counters_.Infected, 2);
  EXPECT_EQ(counters_.Cleaned, 2);
  EXPECT_EQ(machine_.files.FileBytes("C:\\TWICE.EXE"), host);
}

TEST_F(WalkResults, AnUnknownVariantIsReportedOnceAndLeftAlone) {
  const samples::Bytes odd = samples::InfectMz(samples::CleanMz(2000), 500);
  Add("C:\\ODD.EXE", odd);
  EXPECT_EQ(Walk("C:", Switches(true, false, false)),
            (std::vector<std::string>{
                Result("C:\\ODD.EXE", "Velkor.500 unknown variant!")}));
  EXPECT_EQ(counters_.Infected, 1);
  EXPECT_EQ(counters_.Cleaned, 0);
  EXPECT_EQ(machine_.files.FileBytes("C:\\ODD.EXE"), odd);
}

// -d erases the reported file; with -r it is repaired first, then erased,
// and the check that follows finds nothing.
TEST_F(WalkResults, TheDeleteSwitchErasesInfectedFiles) {
  struct Case {
    const char* name;
    ScanOptions options;
    const char* detection;
    std::int32_t cleaned;
  };
  const Case cases[] = {
      {"delete", Switches(false, true, false), "Velkor.438", 0},
      {"remove and delete", Switches(true, true, false), "Velkor.438 removed!",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.files.Remove("C:\\GAME.EXE");
    machine_.console.transcript.clear();
    counters_ = {};
    Add("C:\\GAME.EXE",
        samples::InfectMz(samples::InfectMz(samples::CleanMz(2000), 434), 438));
    Add("C:\\CLEAN.EXE", samples::CleanMz(2000));
    EXPECT_EQ(Walk("C:", c.options),
              (std::vector<std::string>{Result("C:\\GAME.EXE", c.detection)}));
    EXPECT_FALSE(machine_.files.Exists("C:\\GAME.EXE"));
    EXPECT_TRUE(machine_.files.Exists("C:\\CLEAN.EXE"));
    EXPECT_EQ(counters_.Infected, 1);
    EXPECT_EQ(counters_.Cleaned, c.cleaned);
    EXPECT_EQ(machine_.diagnostics.lines, std::vector<std::string>{});
  }
}

// A Ctrl-Break that comes while a layer is being removed waits for that
// layer's result line (and erase): the change that was made is reported,
// then "^C" ends the program, before the next layer is checked. A break
// during a check that finds nothing ends it after the check.
TEST_F(WalkResults, CtrlBreakDuringARepairComesAfterItsResultLine) {
  struct Case {
    const char* name;
    ScanOptions options;
    std::vector<std::string> lines;
    bool erased;
  };
  const Case cases[] = {
      {"repair",
       Switches(true, false, false),
       {Result("C:\\TWICE.EXE", "Velkor.438 removed!"), "^C"},
       false},
      {"repair and erase",
       Switches(true, true, false),
       {Result("C:\\TWICE.EXE", "Velkor.438 removed!"), "^C"},
       true},
      {"plain check",
       Switches(false, false, false),
       {Result("C:\\TWICE.EXE", "Velkor.438"), "^C"},
       false},
  };
  const samples::Bytes once = samples::InfectMz(samples::CleanMz(2000), 434);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeMachine m;
    ASSERT_TRUE(m.files.AddFile("C:\\TWICE.EXE", samples::InfectMz(once, 438)));
    ASSERT_TRUE(m.files.AddFile("C:\\LATER.EXE", Infected438()));
    BreakReport report;
    InstallBreakReport(m.system, m.console, m.reporter, report);
    // The key comes while DOS reads the file's header: a critical error
    // there lets the test press it, and is retried.
    fake::CriticalFault fault;
    fault.op = fake::FileOp::kRead;
    fault.path = "C:\\TWICE.EXE";
    m.files.ArrangeCriticalError(fault);
    m.system.SetCriticalErrorRoutine(
        [](void* console, const Registers&) -> std::uint8_t {
          static_cast<fake::FakeConsole*>(console)->break_pending = true;
          return 1;  // retry
        },
        &m.console);
    ASSERT_TRUE(m.files.SetCurrentDirectory("C:\\"));
    ScanCounters totals;
    EXPECT_EQ(m.Run([&](Platform& p) {
      ScanDirectory(p, m.reporter, PathText("C:"), c.options, totals);
    }),
              255);
    EXPECT_EQ(ResultLines(m.console.transcript), c.lines);
    EXPECT_EQ(m.files.Exists("C:\\TWICE.EXE"), !c.erased);
    if (!c.erased && c.options.Remove) {
      EXPECT_EQ(m.files.FileBytes("C:\\TWICE.EXE"), once);
    }
    EXPECT_EQ(m.files.FileBytes("C:\\LATER.EXE"), Infected438());
  }
}

}  // namespace
}  // namespace velk
