// The fake machine's process side beyond the contract that it shares with
// the host layer (tests/contract): the run-time error, the heap's
// bookkeeping, interrupt answers and hooks, program runs, the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guards/run_error.h"
#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

// Copies the bytes into a string that can be compared and printed. The copy is made within the
// same full expression, while the temporary text whose Bytes() are passed still exists.
std::string Text(std::span<const char> bytes) {
  return {bytes.data(), bytes.size()};
}

struct ExitOrder {
  std::vector<int> ran;
  // Has the plain function form of an exit procedure, so the object to record in comes through the
  // context pointer.
  static void First(void* c) { static_cast<ExitOrder*>(c)->ran.push_back(1); }
};

// The null block itself is in the contract.
TEST(FakeSystemTest, ExhaustedHeapKeepsNoBlock) {
  FakeMachine machine;
  machine.system.heap_exhausted = true;
  (void)machine.system.TakeBlock(5001);
  EXPECT_EQ(machine.system.OutstandingBlocks(), 0);
}

TEST(FakeSystemTest, RunErrorRunsTheExitProceduresBeforeItsLine) {
  FakeMachine machine;
  // Kept outside the body: the run-time error abandons the program's frames, and the record is
  // read after that.
  ExitOrder order;
  const int code = machine.Run([&](Platform& p) {
    p.system.RegisterExitProc(&ExitOrder::First, &order);
    EndWithRunError(p.system, machine.reporter, kRunErrorHeap);
  });
  EXPECT_EQ(code, 203);
  EXPECT_EQ(order.ran, std::vector<int>{1});
  EXPECT_EQ(machine.console.transcript, "Program error 203 at 0000:0000.\r\n");
}

TEST(FakeSystemTest, BlocksAreTracked) {
  FakeMachine machine;
  void* block = machine.system.TakeBlock(5001);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(machine.system.OutstandingBlocks(), 1);
  // A release must match in size as well as address. The mismatch is counted but the block stays
  // on the books, so the correct release after it still succeeds; repeating that one matches
  // nothing and raises the count to 2.
  machine.system.ReleaseBlock(block, 100);  // wrong size: kept
  EXPECT_EQ(machine.system.bad_releases, 1);
  machine.system.ReleaseBlock(block, 5001);
  EXPECT_EQ(machine.system.OutstandingBlocks(), 0);
  machine.system.ReleaseBlock(block, 5001);  // twice
  EXPECT_EQ(machine.system.bad_releases, 2);
}

TEST(FakeSystemTest, OwnPathEnvironmentInAnyCaseAndVersion) {
  FakeMachine machine;
  machine.SetParams({"C:\\", "-r"});
  machine.system.environment = {{"COMSPEC", "C:\\COMMAND.COM"}};
  FakeSystem& s = machine.system;
  // Parameter 0 comes from own_path; SetParams fills only the parameters from 1 on.
  EXPECT_EQ(Text(s.ParamStr(0).Bytes()), "C:\\VELKSCAN.EXE");
  EXPECT_EQ(Text(s.ParamStr(1).Bytes()), "C:\\");
  EXPECT_EQ(Text(s.Environment("comspec").Bytes()), "C:\\COMMAND.COM");
  EXPECT_EQ(s.Version().major, 5);
  EXPECT_EQ(s.Version().minor, 0);
}

TEST(FakeSystemTest, InterruptsWithoutHookAnswerAsPlainDos) {
  FakeMachine machine;
  FakeSystem& s = machine.system;
  struct Case {
    const char* name;
    std::uint8_t number;
    std::uint16_t ax_in;
    std::uint16_t ax_out;
    std::uint16_t dl_out;
  };
  // AX goes in and comes back as listed. The install checks get AL cleared, as no resident helper
  // answers. The boot drive comes in DL, 3 for C:. The version has the major number in AL and the
  // minor in AH, so 5.0 is 0005h. Video mode 5003h means 80 columns in AH and mode 3 in AL, and a
  // mouse reset that returns 0 reports no driver.
  const std::vector<Case> cases = {
      {"first install check", 0x21, 0x7BCE, 0x7B00, 0},
      {"second install check", 0x21, 0x7BCF, 0x7B00, 0},
      {"boot drive", 0x21, 0x3305, 0x3305, 3},
      {"DOS version", 0x21, 0x3000, 0x0005, 0},
      {"video mode", 0x10, 0x0F00, 0x5003, 0},
      {"mouse reset", 0x33, 0x0000, 0x0000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registers regs;
    regs.ax = c.ax_in;
    s.Intr(c.number, regs);
    EXPECT_EQ(regs.ax, c.ax_out);
    EXPECT_EQ(regs.Dl(), c.dl_out);
  }
  // An assertion that stops the test, because the log is indexed further down.
  ASSERT_EQ(s.interrupt_log.size(), cases.size());
  // Two separate ways to lack function 3305h: a version below 4, or the switch turned off on the
  // default version 5.0. Either way only AL changes, so 3305h becomes 33FFh.
  for (const bool old_dos : {false, true}) {
    SCOPED_TRACE(old_dos ? "DOS 3.30" : "switched off");
    FakeSystem other;
    if (old_dos) {
      other.version = {3, 30};
    } else {
      other.answers_boot_drive = false;
    }
    Registers regs;
    regs.ax = 0x3305;
    other.Intr(0x21, regs);
    EXPECT_EQ(regs.ax, 0x33FF) << "a DOS without 3305h changes AL";
  }
  EXPECT_EQ(s.interrupt_log[0].before.ax, 0x7BCE);
  EXPECT_EQ(s.interrupt_log[0].after.ax, 0x7B00);
}

TEST(FakeSystemTest, InterruptHookAnswers) {
  FakeMachine machine;
  FakeSystem& s = machine.system;
  s.on_interrupt = [&](std::uint8_t number, Registers& regs) {
    if (number == 0x21 && regs.ax == 0x7BCE) return;  // resident: unchanged
    // The hook passes on what it does not answer itself. It calls DefaultInterrupt and not Intr,
    // which would enter the hook again. Calls answered by the hook are logged too, so the log ends
    // with two entries.
    s.DefaultInterrupt(number, regs);
  };
  Registers first;
  first.ax = 0x7BCE;
  s.Intr(0x21, first);
  Registers second;
  second.ax = 0x7BCF;
  s.Intr(0x21, second);
  EXPECT_EQ(first.ax, 0x7BCE);
  EXPECT_EQ(second.ax, 0x7B00);
  EXPECT_EQ(s.interrupt_log.size(), 2u);
}

TEST(FakeSystemTest, ExecRunsTheHookOnExistingPrograms) {
  FakeMachine machine;
  FakeSystem& s = machine.system;
  FakeFiles& files = machine.files;
  files.AddFile("C:\\BAIT.COM", std::vector<std::uint8_t>(100, 0x90));
  // Plays a program that grows its own file, from 100 to 534 bytes. It also checks that the path
  // arrives as it was spelt, without a backslash after the drive.
  s.on_exec = [&](const std::string& program, const std::string& params) {
    EXPECT_EQ(program, "C:BAIT.COM");
    EXPECT_EQ(params, "-?");
    auto bytes = files.FileBytes(program);
    bytes.resize(bytes.size() + 434, 0);
    files.AddFile(program, bytes);
  };
  // The first call hands the vectors back and the second takes them again. The log entry keeps the
  // state at the time of the run, so it stays true after the second call.
  s.SwapVectors();
  s.Exec("C:BAIT.COM", "-?");
  s.SwapVectors();
  EXPECT_EQ(files.DosError(), 0);
  EXPECT_EQ(files.FileBytes("C:\\BAIT.COM").size(), 534u);
  ASSERT_EQ(s.exec_log.size(), 1u);
  EXPECT_TRUE(s.exec_log[0].vectors_swapped);
  EXPECT_FALSE(s.vectors_swapped);
  EXPECT_EQ(s.swap_vectors_calls, 2);

  // The hook is still set and would fail on this name, so the test also shows that a missing
  // program never reaches it. The attempt is logged all the same.
  s.Exec("C:\\NONE.COM", "-?");
  EXPECT_EQ(files.DosError(), kErrFileNotFound);
  EXPECT_EQ(s.exec_log.size(), 2u);

  s.on_exec = [&](const std::string&, const std::string&) { s.exec_error = 8; };
  s.Exec("C:\\BAIT.COM", "");
  EXPECT_EQ(files.DosError(), 8);
  // The previous hook left exec_error at 8; the expected 0 shows that this does not carry over to
  // a run without a hook.
  s.on_exec = nullptr;
  s.Exec("C:\\BAIT.COM", "");
  EXPECT_EQ(files.DosError(), 0) << "no runner: nothing runs, no error";
}

TEST(FakeSystemTest, VectorsAndClock) {
  FakeMachine machine;
  FakeSystem& s = machine.system;
  s.SetIntVec(0x24, {0x1234, 0x5678});
  EXPECT_EQ(s.GetIntVec(0x24), (FarPointer{0x1234, 0x5678}));
  s.date = {2030, 12, 31};
  // The packed stamp counts seconds in steps of two and has no hundredths, so an even 58 comes
  // back unchanged while the 99 hundredths show only in GetTime.
  s.clock = {23, 59, 58, 99};
  EXPECT_EQ(s.GetTime().hundredths, 99);
  EXPECT_EQ(UnpackTime(s.StampNow()), (DateTime{2030, 12, 31, 23, 59, 58}));
}

}  // namespace
}  // namespace velk::fake
