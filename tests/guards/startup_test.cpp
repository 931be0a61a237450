// The start-up steps on the fake machine: processor and DOS version tests,
// the mouse set-up, the own path, the cursor-column rule, the handler, the
// sharing retries and the default open mode, in their order.
#include "core/guards/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

constexpr FarPointer kMouseDriver{0xC800, 0x0010};

// A mouse driver at kMouseDriver that answers its reset with `buttons`
// (AX FFFFh), or not at all (`answers` false: AX stays 0).
void InstallMouseDriver(FakeMachine& machine, std::uint16_t buttons,
                        bool answers) {
  // Start-up takes a driver as present only if the vector is not zero and the byte it points to is
  // not a bare IRET, so both have to be set.
  machine.system.SetIntVec(0x33, kMouseDriver);
  machine.hardware.PokeByte(kMouseDriver, 0x55);  // driver code, not IRET
  FakeSystem& system = machine.system;
  // The lambda is called long after this function has returned. The two parameters are therefore
  // copied, while system refers to the machine's own member, so the machine must outlive its use.
  system.on_interrupt = [&system, buttons, answers](std::uint8_t number,
                                                    Registers& regs) {
    // AX 0 is the mouse reset: a driver answers with FFFFh in AX and its button count in BX.
    if (number == 0x33 && regs.ax == 0) {
      regs.ax = answers ? 0xFFFF : 0;
      regs.bx = buttons;
      return;
    }
    // Later mouse calls are accepted with their registers untouched. Other interrupts, such as the
    // video detection, go on to the fake's normal handling.
    if (number == 0x33) return;
    system.DefaultInterrupt(number, regs);
  };
}

class StartUpTest : public ::testing::Test {
 protected:
  // Gives -1 when start-up runs to its end, or the exit code when a check ends the program.
  int Start() {
    return machine_.Run(
        [&](Platform& p) { StartUp(p, machine_.reporter, state_); });
  }

  void InstallMouse(std::uint16_t buttons, bool answers = true) {
    InstallMouseDriver(machine_, buttons, answers);
  }

  // The matching calls keep the order of the log, so tests can compare them by position.
  std::vector<InterruptCall> Calls(std::uint8_t number) const {
    std::vector<InterruptCall> calls;
    for (const InterruptCall& c : machine_.system.interrupt_log) {
      if (c.number == number) calls.push_back(c);
    }
    return calls;
  }

  FakeMachine machine_;
  StartUpState state_;
};

TEST_F(StartUpTest, DosVersions) {
  // The rule is not a plain comparison: 3.21 is accepted although 3.20, 3.22 and 3.29 are refused.
  const struct {
    std::uint8_t major, minor;
    bool accepted;
  } cases[] = {{3, 30, true},  {3, 31, true},  {4, 0, true},   {6, 22, true},
               {3, 21, true},  {3, 20, false}, {3, 10, false}, {2, 11, false},
               {3, 29, false}, {3, 22, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    FakeMachine m;
    m.system.version = {c.major, c.minor};
    StartUpState s;
    const int code = m.Run([&](Platform& p) { StartUp(p, m.reporter, s); });
    // Major times 100 plus minor, so 6.22 becomes 622. It is stored for refused versions too,
    // which means before the check ends the program.
    EXPECT_EQ(s.DosVersionNumber, c.major * 100 + c.minor);
    if (c.accepted) {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(m.console.transcript, "");
      EXPECT_TRUE(m.system.HasCriticalErrorRoutine());
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(m.console.transcript,
                "This program requires MS-DOS 3.30 or above!\a\r\n");
      EXPECT_EQ(m.console.bell_count, 1);
      EXPECT_FALSE(m.system.HasCriticalErrorRoutine());
      // The open mode still has its load value, because the refusal comes before the step that
      // changes it.
      EXPECT_EQ(m.shared.DefaultOpenMode, kOpenReadWrite);
    }
  }
}

TEST_F(StartUpTest, ProcessorBelowThe80286EndsBeforeAnythingElse) {
  machine_.hardware.is_8086 = true;
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(machine_.console.transcript,
            "\a\r\nCPU-Test failed: Program requires Intel AT-80286 CPU or "
            "better!\r\n");
  // Not even the video detection has run, so the processor check has to stay ahead of the first
  // interrupt.
  EXPECT_TRUE(machine_.system.interrupt_log.empty());
  EXPECT_TRUE(machine_.shared.OwnPath.Empty());
  EXPECT_FALSE(machine_.system.HasCriticalErrorRoutine());
}

// The test writes the flags as it read them, bits 12-15 cleared, so
// every other flag (interrupts, direction, IOPL's neighbours) keeps its
// state; a fixed value would change them.
TEST_F(StartUpTest, ProcessorTestWritesTheFlagsReadLessBits12To15) {
  // The samples cover set and clear upper bits: 7246h must be written as 0246h and F6D7h as 06D7h,
  // while 0002h stays as it is.
  const std::uint16_t cases[] = {0x7246, 0x0002, 0xF6D7};
  for (const std::uint16_t before : cases) {
    SCOPED_TRACE(before);
    FakeMachine m;
    m.hardware.flags = before;
    m.Run([&m](Platform& p) { CheckProcessor(p, m.reporter); });
    // Exactly one write is expected, so a second one to put the flags back would fail here.
    ASSERT_EQ(m.hardware.flags_written.size(), 1u);
    EXPECT_EQ(m.hardware.flags_written[0], before & 0x0FFF);
  }
}

TEST_F(StartUpTest, NoMouseCallWithoutADriver) {
  const struct {
    const char* name;
    FarPointer vector;
    // The first row has a byte that would pass for driver code, so only the zero vector can rule
    // the driver out. In the second the vector is good and the byte CFh, an IRET, decides.
    std::uint8_t byte;
  } cases[] = {{"zero vector", {0, 0}, 0x55},
               {"vector at a bare IRET", kMouseDriver, 0xCF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    m.system.SetIntVec(0x33, c.vector);
    m.hardware.PokeByte(c.vector, c.byte);
    StartUpState s;
    EXPECT_EQ(m.Run([&](Platform& p) { StartUp(p, m.reporter, s); }), -1);
    EXPECT_FALSE(s.MousePresent);
    for (const InterruptCall& call : m.system.interrupt_log) {
      EXPECT_NE(call.number, 0x33);
    }
  }
}

TEST_F(StartUpTest, SilentOrButtonlessDriverGetsOnlyTheReset) {
  const struct {
    const char* name;
    std::uint16_t buttons;
    bool answers;
  } cases[] = {{"0 buttons", 0, true}, {"no answer", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    InstallMouseDriver(m, c.buttons, c.answers);
    StartUpState s;
    ASSERT_EQ(m.Run([&](Platform& p) { StartUp(p, m.reporter, s); }), -1);
    EXPECT_FALSE(s.MousePresent);
    int mouse_calls = 0;
    for (const InterruptCall& call : m.system.interrupt_log) {
      if (call.number != 0x33) continue;
      ++mouse_calls;
      // AX 0 is the reset, the one call needed to find out whether there is a usable mouse.
      EXPECT_EQ(call.before.ax, 0);
    }
    EXPECT_EQ(mouse_calls, 1);
  }
}

TEST_F(StartUpTest, MouseStartsAtColumn39Row10WithinTheBorder) {
  InstallMouse(2);
  ASSERT_EQ(Start(), -1);
  EXPECT_TRUE(state_.MousePresent);
  const std::vector<InterruptCall> calls = Calls(0x33);
  ASSERT_EQ(calls.size(), 5u);
  // Positions are in units of 8 per cell: column 39 is 312 and row 10 is 80. Functions 7 and 8
  // take the lower limit in CX and the upper in DX, for columns and rows.
  const struct {
    std::uint16_t ax, cx, dx;
  } want[] = {
      {0, 0, 0}, {4, 312, 80}, {7, 8, 624}, {8, 8, 192}, {0x13, 0, 2048}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].before.ax, want[i].ax);
    // The reset takes no input in CX or DX, so their contents are not compared. Function 13h, the
    // double-speed threshold, uses DX alone and is exempt from the CX check for the same reason.
    if (i == 0) continue;
    if (want[i].ax != 0x13) {
      EXPECT_EQ(calls[i].before.cx, want[i].cx);
    }
    EXPECT_EQ(calls[i].before.dx, want[i].dx);
  }
  // In cells of 8 units: start column 39, row 10; columns 1-78, rows 1-24.
  EXPECT_EQ(calls[1].before.cx / 8, 39);
  EXPECT_EQ(calls[1].before.dx / 8, 10);
  EXPECT_EQ(calls[2].before.cx / 8, 1);
  EXPECT_EQ(calls[2].before.dx / 8, 78);
  EXPECT_EQ(calls[3].before.cx / 8, 1);
  EXPECT_EQ(calls[3].before.dx / 8, 24);
}

TEST_F(StartUpTest, StepsRunInOrder) {
  InstallMouse(3);
  ASSERT_EQ(Start(), -1);
  std::vector<std::string> seen;
  for (const InterruptCall& c : machine_.system.interrupt_log) {
    char name[16];
    std::snprintf(name, sizeof name, "%02X:%04X", c.number, c.before.ax);
    seen.emplace_back(name);
  }
  // Video detection of the environment, the mouse set-up, video
  // detection of the handler, then the sharing retries.
  EXPECT_EQ(seen, (std::vector<std::string>{"10:0F00", "33:0000", "33:0004",
                                            "33:0007", "33:0008", "33:0013",
                                            "10:0F00", "21:440B"}));
}

TEST_F(StartUpTest, SharingRetriesAndDefaultOpenMode) {
  ASSERT_EQ(Start(), -1);
  const std::vector<InterruptCall> dos = Calls(0x21);
  ASSERT_EQ(dos.size(), 1u);
  EXPECT_EQ(dos[0].before.ax, 0x440B);
  // DOS function 440Bh takes the number of retries in DX and the length of the pause between them
  // in CX.
  EXPECT_EQ(dos[0].before.dx, 5);
  EXPECT_EQ(dos[0].before.cx, 10);
  EXPECT_EQ(machine_.shared.DefaultOpenMode, 0x80);
}

TEST_F(StartUpTest, RefusedSharingCallIsNoFailure) {
  machine_.system.on_interrupt = [](std::uint8_t number, Registers& regs) {
    // Only the carry flag reports the refusal. Start-up must go on and still set the open mode,
    // which comes after this call.
    if (number == 0x21) regs.flags |= 1;  // carry: function refused
  };
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(machine_.shared.DefaultOpenMode, 0x80);
}

TEST_F(StartUpTest, OpenModeOtherThanTheLoadValueIsKept) {
  // Start-up replaces the mode only while it is still the load value, kOpenReadWrite, so a mode
  // set beforehand survives.
  machine_.shared.DefaultOpenMode = 0x40;
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(machine_.shared.DefaultOpenMode, 0x40);
}

TEST_F(StartUpTest, CursorColumnRule) {
  const struct {
    int cursor_x;
    const char* transcript;
    // A line break is written only if the cursor is not in column 0, so output starts on a fresh
    // line without an empty one: column 40 of row 3 leads to column 0 of row 4.
    int row_after;
  } cases[] = {{0, "", 3}, {1, "\r\n", 4}, {40, "\r\n", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor_x);
    FakeMachine m;
    m.console.cursor_x = c.cursor_x;
    m.console.cursor_y = 3;
    StartUpState s;
    ASSERT_EQ(m.Run([&](Platform& p) { StartUp(p, m.reporter, s); }), -1);
    EXPECT_EQ(m.console.transcript, c.transcript);
    EXPECT_EQ(m.console.cursor_x, 0);
    EXPECT_EQ(m.console.cursor_y, c.row_after);
  }
}

TEST_F(StartUpTest, OwnPathSavedAndEarlierIoResultDiscarded) {
  machine_.system.own_path = "D:\\TOOLS\\VELKSCAN.EXE";
  const int code = machine_.Run([&](Platform& p) {
    (void)p.files.Open("C:\\NO\\SUCH.EXE", kOpenReadOnly);
    StartUp(p, machine_.reporter, state_);
    // The failed open leaves an error waiting. Start-up has to fetch and drop it, or the program's
    // first own check would report a fault it did not cause.
    EXPECT_EQ(p.files.IoResult(), 0);
  });
  EXPECT_EQ(code, -1);
  EXPECT_EQ(machine_.shared.OwnPath, "D:\\TOOLS\\VELKSCAN.EXE");
}

TEST_F(StartUpTest, HandlerInstalledAnswersAndIsRemovedAtTheEnd) {
  ASSERT_EQ(Start(), -1);
  machine_.files.AddDrive('A');
  machine_.files.AddFile("A:\\X.EXE", "x");
  machine_.files.ArrangeCriticalError({FileOp::kOpen, "A:", 1, 2, {}, {}, 0});
  machine_.console.PressKey('Y');
  // A second Run on the same machine: the handler installed by Start is still in place and answers
  // the error with Retry. It goes only when Exit runs the exit procedures.
  const int code = machine_.Run([&](Platform& p) {
    const FileHandle f = p.files.Open("A:\\X.EXE", kOpenReadOnly);
    EXPECT_NE(f, kNoFile);
    p.files.Close(f);
    p.system.Exit(0);
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(machine_.files.critical_log.size(), 1u);
  EXPECT_EQ(machine_.files.critical_log[0].answer, 1);
  EXPECT_FALSE(machine_.system.HasCriticalErrorRoutine());
}

}  // namespace
}  // namespace velk::fake
