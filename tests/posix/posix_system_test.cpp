// The host's process side: parameters, interrupts, runs of programs, the
// heap block and the way out.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "console/screen_reporter.h"
#include "guards/run_error.h"
#include "platform/posix/posix_machine.h"
#include "posix/posix_fixture.h"

namespace velk::posix {
namespace {

char kProgram[] = "velkscan";
char kFirst[] = "/some/path";
char kSecond[] = "-r";
char* kArgv[] = {kProgram, kFirst, kSecond, nullptr};

TEST(HostSystemTest, ParametersAndOwnPath) {
  PosixSystem system(3, kArgv);
  EXPECT_EQ(system.ParamCount(), 2);
  EXPECT_EQ(S(system.ParamStr(1)), "/some/path");
  EXPECT_EQ(S(system.ParamStr(2)), "-r");
  EXPECT_TRUE(system.ParamStr(3).Empty());
  // The program's own file as the kernel knows it, not the bare argv[0].
  char own[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", own, sizeof own - 1), 0);
  EXPECT_EQ(S(system.ParamStr(0)), std::string(own));
}

TEST(HostSystemTest, EnvironmentValues) {
  PosixSystem system(1, kArgv);
  ::setenv("VELK_TEST_VALUE", "C:\\COMMAND.COM", 1);
  EXPECT_EQ(S(system.Environment("VELK_TEST_VALUE")), "C:\\COMMAND.COM");
  ::unsetenv("VELK_TEST_VALUE");
  EXPECT_TRUE(system.Environment("VELK_TEST_VALUE").Empty());
}

TEST(HostSystemTest, InterruptsAnswerAsADosWithoutTheFunction) {
  PosixSystem system(1, kArgv);
  for (const int ax : {0x7BCE, 0x7BCF, 0x3305, 0x3000, 0x00FF, 0x0000}) {
    SCOPED_TRACE(ax);
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(ax);
    regs.dx = 0x0003;
    system.Intr(0x21, regs);
    EXPECT_NE(regs.al(), static_cast<std::uint8_t>(ax));
    EXPECT_EQ(regs.ah(), ax >> 8);
  }
  // The mouse driver's reset finds no driver; the video mode is text mode 3.
  Registers mouse;
  system.Intr(0x33, mouse);
  EXPECT_EQ(mouse.ax, 0);
  EXPECT_EQ(mouse.bx, 0);
  Registers video;
  video.ax = 0x0F00;
  system.Intr(0x10, video);
  EXPECT_EQ(video.al(), 3);
  EXPECT_EQ(system.Version().major, 5);
  EXPECT_EQ(system.Version().minor, 0);
}

TEST(HostSystemTest, VectorsAndCriticalRoutineAreKept) {
  PosixSystem system(1, kArgv);
  system.SetIntVec(0x24, FarPointer{0x1234, 0x5678});
  EXPECT_EQ(system.GetIntVec(0x24), (FarPointer{0x1234, 0x5678}));
  const auto routine =
      +[](void*, const Registers&) -> std::uint8_t { return 3; };
  int context = 0;
  system.SetCriticalErrorRoutine(routine, &context);
  EXPECT_EQ(system.critical_routine(), routine);
  EXPECT_EQ(system.critical_context(), &context);
}

TEST_F(HostFilesTest, RunningAProgramLeavesItAloneAndFails) {
  // The system and the files share DOS's one error code, as in a machine.
  DosErrorCell dos_error;
  PosixSystem system(1, kArgv, dos_error);
  CriticalGate gate(system, false);
  PosixFiles shared_files(gate, dos_error);
  tmp.Write("BAIT.COM", std::string("\xC3"));
  system.SwapVectors();
  system.Exec(P(tmp / "BAIT.COM"), "-?");
  system.SwapVectors();
  EXPECT_EQ(shared_files.DosError(), kErrFileNotFound);
  EXPECT_EQ(tmp.Read("BAIT.COM"), std::vector<std::uint8_t>{0xC3});
}

TEST(HostSystemTest, TimeOfDayIsInRange) {
  PosixSystem system(1, kArgv);
  const TimeOfDay t = system.GetTime();
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.second, 60);
  EXPECT_LT(t.hundredths, 100);
}

TEST(HostSystemTest, HeapBlockRoundTrip) {
  PosixSystem system(1, kArgv);
  void* block = system.TakeBlock(5001);
  ASSERT_NE(block, nullptr);
  static_cast<char*>(block)[5000] = 1;
  system.ReleaseBlock(block, 5001);
}

void Say(void* text) { std::fputs(static_cast<const char*>(text), stderr); }

TEST(HostSystemDeathTest, ExitRunsTheProceduresLastFirst) {
  EXPECT_EXIT(
      {
        PosixSystem system(1, kArgv);
        static char first[] = "first\n";
        static char second[] = "second\n";
        system.RegisterExitProc(Say, first);
        system.RegisterExitProc(Say, second);
        system.Exit(7);
      },
      ::testing::ExitedWithCode(7), "second\nfirst\n");
}

#if defined(__SANITIZE_ADDRESS__)
#define VELK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_ASAN 1
#endif
#endif

TEST(HostSystemTest, ExhaustedHeapGivesNoBlock) {
#if defined(VELK_ASAN)
  GTEST_SKIP() << "the sanitizer's allocator reports the request itself";
#else
  PosixSystem system(1, kArgv);
  EXPECT_EQ(system.TakeBlock(SIZE_MAX / 2), nullptr);
#endif
}

// The run-time error's line comes after the exit procedures, through the
// console (here standard error, so the death test can read it).
TEST(HostSystemDeathTest, RunErrorEndsWithItsLineAndCode) {
  EXPECT_EXIT(
      {
        PosixSystem system(1, kArgv);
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
  PosixMachine machine(1, kArgv);
  machine.system.Exec("/bin/true", "");
  EXPECT_EQ(machine.files.DosError(), kErrFileNotFound);
}

}  // namespace
}  // namespace velk::posix
