// The host's process side beyond the contract that it shares with the fake
// machine (tests/contract): its own path, interrupts of its own, the
// critical-error routine kept, and the run-time error's line.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/console/screen_reporter.h"
#include "core/guards/run_error.h"
#include "host/posix/posix_machine.h"
#include "posix/posix_fixture.h"

namespace velk::posix {
namespace {

char program_arg[] = "velkscan";
char first_arg[] = "/some/path";
char second_arg[] = "-r";
char* test_argv[] = {program_arg, first_arg, second_arg, nullptr};

TEST(HostSystemTest, OwnPath) {
  PosixSystem system(3, test_argv);
  EXPECT_EQ(S(system.ParamStr(1)), "/some/path");
  // The program's own file as the kernel knows it, not the bare argv[0].
  char own[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", own, sizeof own - 1), 0);
  EXPECT_EQ(S(system.ParamStr(0)), std::string(own));
}

// Every 21h function is one the host lacks (the install checks and 3305h
// are in the contract), the version 30h included; the version itself is
// answered as 5.00.
TEST(HostSystemTest, InterruptsAnswerAsADosWithoutTheFunction) {
  PosixSystem system(1, test_argv);
  for (const int ax : {0x3000, 0x00FF, 0x0000}) {
    SCOPED_TRACE(ax);
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(ax);
    regs.dx = 0x0003;
    system.Intr(0x21, regs);
    EXPECT_NE(regs.Al(), static_cast<std::uint8_t>(ax));
    EXPECT_EQ(regs.Ah(), ax >> 8);
  }
  EXPECT_EQ(system.Version().major, 5);
  EXPECT_EQ(system.Version().minor, 0);
}

TEST(HostSystemTest, CriticalRoutineIsKept) {
  PosixSystem system(1, test_argv);
  const auto routine =
      +[](void*, const Registers&) -> std::uint8_t { return 3; };
  int context = 0;
  system.SetCriticalErrorRoutine(routine, &context);
  EXPECT_EQ(system.CriticalRoutine(), routine);
  EXPECT_EQ(system.CriticalContext(), &context);
}

void Say(void* text) { std::fputs(static_cast<const char*>(text), stderr); }

// The run-time error's line comes after the exit procedures, through the
// console (here standard error, so the death test can read it).
TEST(HostSystemDeathTest, RunErrorEndsWithItsLineAndCode) {
  EXPECT_EXIT(
      {
        PosixSystem system(1, test_argv);
        const int no_keys = ::open("/dev/null", O_RDONLY);
        PosixConsole console(system, 2, no_keys);
        ScreenReporter reporter(console, PathRules{});
        static char note[] = "exit procedure\n";
        system.RegisterExitProc(Say, note);
        EndWithRunError(system, reporter, kRunErrorHeap);
      },
      ::testing::ExitedWithCode(203),
      "exit procedure\nProgram error 203 at 0000:0000\\.\n");
}

TEST(HostMachineTest, MachineWiresTheSystemToTheFiles) {
  testing::CurrentDirectoryGuard guard;
  PosixMachine machine(1, test_argv);
  machine.system.Exec("/bin/true", "");
  EXPECT_EQ(machine.files.DosError(), kErrFileNotFound);
}

}  // namespace
}  // namespace velk::posix
