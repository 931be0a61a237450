// The memory probe on the fake DOS machine: the install checks of the
// resident variants, and how the generic test's result ends or lets the
// scan go on.
#include "core/resident/memory_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resident/generic_check.h"
#include "fake/fake_machine.h"

namespace velk {
namespace {

constexpr const char* kM1 =
    "Velkor.438 is already activ! Please reboot from a clean system disc!";
constexpr const char* kM2 =
    "Velkor.666 is already activ! Please reboot from a clean system disc!";

// Fixture for the probe alone. The program runner is hooked so that a test sees which baits were
// started and can make them grow; the interrupt hook is left to the tests that need a resident
// variant.
class MemoryProbeTest : public ::testing::Test {
 protected:
  MemoryProbeTest() {
    machine_.system.clock = {9, 15, 30, 0};
    machine_.shared.OwnPath = "C:\\VELKSCAN.EXE";
    machine_.system.on_exec = [this](const std::string& program,
                                     const std::string&) {
      ran_.push_back(program);
      // Growing the file while it "runs" puts the change between the writing and the measuring of
      // the bait, where an infector would make it.
      if (grow_) machine_.files.AppendToFile(program, grow_, 0xE9);
    };
  }

  // Resident variants that hand these install-check values back.
  void Resident(std::vector<std::uint16_t> answered) {
    // The values are captured by copy, because the handler is called after this function has
    // returned. Each call replaces the handler set before it.
    machine_.system.on_interrupt = [this, answered](std::uint8_t number,
                                                    Registers& regs) {
      for (const std::uint16_t ax : answered) {
        // Leaving the registers alone is the answer: AX comes back as it was passed, and the probe
        // takes that for a resident variant.
        if (number == 0x21 && regs.ax == ax) return;
      }
      machine_.system.DefaultInterrupt(number, regs);
    };
  }

  int InstallCheckCalls() const {
    int calls = 0;
    for (const auto& call : machine_.system.interrupt_log) {
      // Both checks, 7BCEh and 7BCFh, have 7Bh in AH, so this counts them together and leaves
      // other interrupt 21h calls out.
      if (call.number == 0x21 && call.before.Ah() == 0x7B) ++calls;
    }
    return calls;
  }

  // Gives the exit code the probe ended with, 3 for a resident variant or 4 for a finding, and -1
  // when ProbeMemory returned and the scan may go on.
  int Probe() {
    return machine_.Run(
        [&](Platform& p) { ProbeMemory(p, machine_.reporter); });
  }

  fake::FakeMachine machine_;
  std::vector<std::string> ran_;
  std::size_t grow_ = 0;
};

TEST_F(MemoryProbeTest, ResidentVariantEndsWithItsMessageAndTheBell) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> answered;
    const char* message;
    int checks;
  };
  // 7BCEh is asked first. With 7BCFh resident alone, that first question goes unanswered and a
  // second is needed, hence two checks in the last row.
  const Case cases[] = {
      {"both answer: the first check wins", {0x7BCE, 0x7BCF}, kM1, 1},
      {"Velkor.438", {0x7BCE}, kM1, 1},
      {"Velkor.666", {0x7BCF}, kM2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one machine, so what the last row logged must go first; otherwise the second
    // row would count two checks instead of one.
    machine_.system.interrupt_log.clear();
    machine_.console.transcript.clear();
    machine_.console.bell_count = 0;
    ran_.clear();
    Resident(c.answered);
    EXPECT_EQ(Probe(), 3);
    EXPECT_EQ(machine_.console.transcript,
              std::string(c.message) + "\r\n\a\r\n");
    EXPECT_EQ(machine_.console.bell_count, 1);
    EXPECT_EQ(InstallCheckCalls(), c.checks);
    EXPECT_TRUE(ran_.empty()) << "no bait after a resident variant";
  }
}

TEST_F(MemoryProbeTest, InstallCheckPassesOnlyAxAndLooksOnlyAtAx) {
  // Something resident that keeps AX but changes every other register is
  // still taken for the variant.
  machine_.system.on_interrupt = [](std::uint8_t number, Registers& regs) {
    if (number == 0x21 && regs.ax == 0x7BCE)
      regs.bx = regs.cx = regs.dx = 0xFFFF;
  };
  EXPECT_EQ(Probe(), 3);
  // Entry 0 of the log is the first interrupt of the run, so this also holds the probe to asking
  // before it makes another interrupt call.
  const auto& first = machine_.system.interrupt_log.at(0);
  EXPECT_EQ(first.before.ax, 0x7BCE);
  EXPECT_EQ(first.before.bx, 0);
  EXPECT_EQ(first.before.dx, 0);
}

TEST_F(MemoryProbeTest, CleanTestLetsTheScanGoOn) {
  EXPECT_EQ(Probe(), -1);
  EXPECT_EQ(machine_.console.transcript,
            "Generic virus test: -- OK! --\r\n\r\n");
  EXPECT_EQ(machine_.console.RowText(0), "Generic virus test: -- OK! --");
  EXPECT_EQ(ran_.size(), 2u);
  EXPECT_EQ(InstallCheckCalls(), 2);
}

TEST_F(MemoryProbeTest, SkippedTestPassesLikeACleanOne) {
  // With this little room on C: the test is left out. The small "ok" in the result tells that from
  // a passed test, and no bait is run.
  machine_.files.SetFreeSpace('C', 74999);
  EXPECT_EQ(Probe(), -1);
  EXPECT_EQ(machine_.console.transcript,
            "Generic virus test: -- ok! --\r\n\r\n");
  EXPECT_TRUE(ran_.empty());
}

TEST_F(MemoryProbeTest, FindingEndsWithCodeFourAfterTheEmptyLine) {
  machine_.files.AddDirectory("C:\\WORK");
  // The baits go to the current directory, so an empty C:\WORK at the end shows that they were
  // erased even after a finding.
  machine_.files.SetCurrentDirectory("C:\\WORK");
  grow_ = 438;
  EXPECT_EQ(Probe(), 4);
  EXPECT_EQ(machine_.console.transcript,
            "Generic virus test: Type: COM=438/EXE=438 Virus\r\n\r\n");
  EXPECT_EQ(machine_.console.RowText(0),
            "Generic virus test: Type: COM=438/EXE=438 Virus");
  const PathText cwd = machine_.files.GetCurrentDirectory(0);
  EXPECT_EQ(std::string(cwd.Data(), cwd.ByteSize()), "C:\\WORK");
  EXPECT_TRUE(machine_.files.List("C:\\WORK").empty());
}

TEST_F(MemoryProbeTest, FloppyBootNeverSkipsTheTestFromHere) {
  // Drive 1 is A: in DOS numbering, so the boot drive and the current drive are the same floppy.
  machine_.system.boot_drive = 1;
  machine_.files.AddDrive('A');
  machine_.files.SetCurrentDrive('A');
  GenericTestState state;  // the switch starts on
  // Without this the check after the run would prove nothing, as the switch might have been off
  // from the start.
  ASSERT_TRUE(state.SkipTestOnFloppyBoot);
  EXPECT_EQ(machine_.Run(
                [&](Platform& p) { ProbeMemory(p, machine_.reporter, state); }),
            -1);
  // The probe turns the switch off in the caller's own object, and the two baits on A: show that
  // the test then really ran.
  EXPECT_FALSE(state.SkipTestOnFloppyBoot);
  EXPECT_EQ(machine_.console.transcript,
            "Generic virus test: -- OK! --\r\n\r\n");
  ASSERT_EQ(ran_.size(), 2u);
  EXPECT_EQ(ran_[0].substr(0, 2), "A:");
}

}  // namespace
}  // namespace velk
