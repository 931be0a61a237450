// The memory probe at its place in the scan sequence, on the fake DOS
// machine: its lines come before the scan, and a finding ends the run
// before the scan directory is entered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scan/main_sequence.h"
#include "fake/fake_machine.h"
#include "support/output_text.h"
#include "support/text_string.h"

namespace velk {
namespace {

using testing::SplitLines;

class ProbeInSequenceTest : public ::testing::Test {
 protected:
  // The current directory, C:\WORK, differs from the directory to scan, so it tells afterwards
  // whether the scan directory was entered.
  ProbeInSequenceTest() {
    machine_.files.AddFile("C:\\GAMES\\PACMAN.EXE", std::string(2000, 'p'));
    machine_.files.AddDirectory("C:\\WORK");
    machine_.files.SetCurrentDirectory("C:\\WORK");
    machine_.system.clock = {8, 0, 0, 0};
    machine_.system.on_exec = [this](const std::string& program,
                                     const std::string&) {
      if (grow_ != 0) machine_.files.AppendToFile(program, grow_, 0xE9);
    };
  }

  int Scan(const std::string& path) {
    // The parameters must be set before the run, because the command line is read from the fake
    // system inside it.
    machine_.SetParams({path});
    return machine_.Run([&](Platform& p) {
      const DosCommandLine line(p.system);
      MainSequence(p, machine_.reporter, line.AsInvocation());
    });
  }

  // The lines from the probe's first on.
  std::vector<std::string> ProbeLines() {
    std::vector<std::string> lines = SplitLines(machine_.console.transcript);
    std::size_t at = 0;
    // Searching with rfind from position 0 asks whether the line starts with the text, while
    // "activ!" may stand anywhere. If neither turns up, the result is empty and the tests fail on
    // it.
    while (at < lines.size() &&
           lines[at].rfind("Generic virus test: ", 0) != 0 &&
           lines[at].find("activ!") == std::string::npos) {
      ++at;
    }
    return {lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end()};
  }

  std::string Cwd() {
    return testing::Str(machine_.files.GetCurrentDirectory(0));
  }

  fake::FakeMachine machine_;
  std::size_t grow_ = 0;
};

TEST_F(ProbeInSequenceTest, CleanProbeComesBeforeTheMemoryLine) {
  EXPECT_EQ(Scan("C:\\GAMES"), 0);
  const std::vector<std::string> lines = ProbeLines();
  // An assertion, not an expectation, since the next lines index the first three entries.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Generic virus test: -- OK! --");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "\u25A0 Memory check passed! Now scanning \"C:\\GAMES\"");
  EXPECT_TRUE(machine_.files.List("C:\\WORK").empty());
}

TEST_F(ProbeInSequenceTest, FindingEndsTheRunBeforeTheScanDirectory) {
  grow_ = 438;
  EXPECT_EQ(Scan("C:\\GAMES"), 4);
  // Comparing the whole list shows that nothing follows the empty line, so the memory line was not
  // printed.
  EXPECT_EQ(ProbeLines(),
            (std::vector<std::string>{
                "Generic virus test: Type: COM=438/EXE=438 Virus", ""}));
  // Still the directory set up by the fixture: the run ended before changing to C:\GAMES.
  EXPECT_EQ(Cwd(), "C:\\WORK");
}

TEST_F(ProbeInSequenceTest, ResidentVariantEndsTheRunBeforeThePathIsTried) {
  machine_.system.on_interrupt = [this](std::uint8_t number, Registers& regs) {
    // Just the second check is answered. The first one, 7BCEh, gets the default reply, so the
    // message names 666 and not 438.
    if (number == 0x21 && regs.ax == 0x7BCF) return;
    machine_.system.DefaultInterrupt(number, regs);
  };
  // The path does not exist on the fake machine. Code 3 and the absence of "FATAL ERROR" below
  // show that the probe ended the run before the path could fail.
  EXPECT_EQ(Scan("C:\\NOWHERE"), 3);
  // The bell follows the message's line end, so it makes a line of its own.
  EXPECT_EQ(ProbeLines(),
            (std::vector<std::string>{"Velkor.666 is already activ! Please "
                                      "reboot from a clean system disc!",
                                      "\a"}));
  EXPECT_EQ(machine_.console.transcript.find("FATAL ERROR"), std::string::npos);
}

}  // namespace
}  // namespace velk
