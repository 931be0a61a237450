// The contract of DosSystem, on every implementation (see implementations.h
// for how the suites work and how the DOS layer is held to them).
#include <array>
#include <cstdint>

#include "contract/contract_support.h"
#include "contract/implementations.h"

namespace velk::contract {
namespace {

template <typename Env>
class DosSystemContract : public ::testing::Test {
 protected:
  // An exit procedure that writes its value down.
  struct ExitMark {
    Env* env;
    std::uint16_t value;
  };
  static void NoteMark(void* context) {
    const ExitMark& mark = *static_cast<const ExitMark*>(context);
    mark.env->Note(mark.value);
  }

  Env env_;
  DosSystem& system_ = env_.System();
};

TYPED_TEST_SUITE(DosSystemContract, Implementations, ImplementationNames);

// ---- The command line, the environment, the clock.

TYPED_TEST(DosSystemContract, ParametersOfTheCommandLine) {
  DosSystem& system = this->system_;
  EXPECT_EQ(system.ParamCount(), 2);
  EXPECT_FALSE(system.ParamStr(0).Empty()) << "the program's own path";
  EXPECT_EQ(system.ParamStr(1), "FIRST");
  EXPECT_EQ(system.ParamStr(2), "-r");
  EXPECT_TRUE(system.ParamStr(3).Empty());
}

TYPED_TEST(DosSystemContract, EnvironmentValues) {
  this->env_.SetEnvironment("VELK_CONTRACT", "C:\\COMMAND.COM");
  EXPECT_EQ(this->system_.Environment("VELK_CONTRACT"), "C:\\COMMAND.COM");
  EXPECT_TRUE(this->system_.Environment("VELK_ABSENT").Empty());
}

TYPED_TEST(DosSystemContract, TimeOfDayIsInRange) {
  const TimeOfDay t = this->system_.GetTime();
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.second, 60);
  EXPECT_LT(t.hundredths, 100);
}

// ---- Interrupts without a resident helper, vectors, program runs.

TYPED_TEST(DosSystemContract, InstallChecksComeBackChanged) {
  for (const std::uint16_t ax :
       {std::uint16_t{0x7BCE}, std::uint16_t{0x7BCF}}) {
    SCOPED_TRACE(ax);
    Registers regs;
    regs.ax = ax;
    this->system_.Intr(0x21, regs);
    EXPECT_NE(regs.Al(), static_cast<std::uint8_t>(ax));
    EXPECT_EQ(regs.Ah(), 0x7B);
  }
}

TYPED_TEST(DosSystemContract, BootDriveAsADosWithoutTheFunction) {
  this->env_.WithoutBootDriveFunction();
  Registers regs;
  regs.ax = 0x3305;
  regs.dx = 0x0003;
  this->system_.Intr(0x21, regs);
  EXPECT_NE(regs.Al(), 0x05) << "a DOS without 3305h changes AL";
  EXPECT_EQ(regs.Ah(), 0x33);
}

TYPED_TEST(DosSystemContract, NoMouseDriverAndAnEightyColumnTextScreen) {
  Registers mouse;  // reset: AX stays 0 without a driver
  this->system_.Intr(0x33, mouse);
  EXPECT_EQ(mouse.ax, 0);
  EXPECT_EQ(mouse.bx, 0);
  Registers video;
  video.ax = 0x0F00;
  this->system_.Intr(0x10, video);
  EXPECT_EQ(video.Al(), 3);
  EXPECT_EQ(video.Ah(), 80);
  EXPECT_EQ(video.bx >> 8, 0) << "page 0";
}

TYPED_TEST(DosSystemContract, VectorsAreKept) {
  DosSystem& system = this->system_;
  system.SetIntVec(0x24, FarPointer{0x1234, 0x5678});
  EXPECT_EQ(system.GetIntVec(0x24), (FarPointer{0x1234, 0x5678}));
  system.SwapVectors();
  system.SwapVectors();
  EXPECT_EQ(system.GetIntVec(0x24), (FarPointer{0x1234, 0x5678}));
}

TYPED_TEST(DosSystemContract, RunningAProgramLeavesItsFileAlone) {
  DosSystem& system = this->system_;
  TypeParam& env = this->env_;
  env.PutFile("BAIT.COM", Contents{0xC3});
  system.SwapVectors();
  system.Exec(env.PathOf("BAIT.COM"), "-?");
  system.SwapVectors();
  EXPECT_EQ(env.Files().DosError(),
            TypeParam::kRunsPrograms ? 0 : kErrFileNotFound);
  EXPECT_EQ(env.FileBytes("BAIT.COM"), Contents{0xC3});
  system.Exec(env.PathOf("NONE.COM"), "-?");
  EXPECT_EQ(env.Files().DosError(), kErrFileNotFound);
}

// ---- The heap.

TYPED_TEST(DosSystemContract, HeapBlockRoundTrip) {
  DosSystem& system = this->system_;
  void* block = system.TakeBlock(5001);
  ASSERT_NE(block, nullptr);
  static_cast<char*>(block)[0] = 1;
  static_cast<char*>(block)[5000] = 1;
  system.ReleaseBlock(block, 5001);
  EXPECT_EQ(system.FailureAddress(), FarPointer{});
}

TYPED_TEST(DosSystemContract, TakeBlockGivesNullWhenTheHeapRunsOut) {
  if (!TypeParam::CanExhaustHeap()) {
    GTEST_SKIP() << "this heap cannot be made to run out";
  }
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    const std::size_t size = env.ExhaustHeap();
    env.Note(env.System().TakeBlock(size) == nullptr ? 1 : 0);
  });
  EXPECT_EQ(code, -1) << "the caller decides what a missing block means";
  EXPECT_EQ(env.Notes(), NoteLog{1});
}

// ---- The program end.

TYPED_TEST(DosSystemContract,
           ExitRunsTheProceduresLastRegisteredFirstEachOnce) {
  using Mark = typename TestFixture::ExitMark;
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    Mark first{&env, 1}, second{&env, 2}, third{&env, 3};
    DosSystem& system = env.System();
    system.RegisterExitProc(&TestFixture::NoteMark, &first);
    system.RegisterExitProc(&TestFixture::NoteMark, &second);
    system.RegisterExitProc(&TestFixture::NoteMark, &third);
    system.Exit(3);
    env.Note(99);  // never reached
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(env.Notes(), (NoteLog{3, 2, 1}));
}

// A registration taken back does not run; the others still do.
TYPED_TEST(DosSystemContract, AProcedureTakenBackDoesNotRun) {
  using Mark = typename TestFixture::ExitMark;
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    Mark first{&env, 1}, second{&env, 2};
    DosSystem& system = env.System();
    system.RegisterExitProc(&TestFixture::NoteMark, &first);
    system.RegisterExitProc(&TestFixture::NoteMark, &second);
    system.UnregisterExitProc(&TestFixture::NoteMark, &first);
    system.Exit(6);
  });
  EXPECT_EQ(code, 6);
  EXPECT_EQ(env.Notes(), NoteLog{2});
}

// A procedure that ends the program again: the rest still run, once, and
// the program ends with the new code.
TYPED_TEST(DosSystemContract, AProcedureThatEndsTheProgramAgain) {
  using Mark = typename TestFixture::ExitMark;
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    Mark first{&env, 1};
    Mark again{&env, 2};
    DosSystem& system = env.System();
    system.RegisterExitProc(&TestFixture::NoteMark, &first);
    system.RegisterExitProc(
        [](void* context) {
          TestFixture::NoteMark(context);
          static_cast<Mark*>(context)->env->System().Exit(5);
        },
        &again);
    system.Exit(3);
  });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(env.Notes(), (NoteLog{2, 1}));
}

// A procedure that registers another: the new one runs next, once.
TYPED_TEST(DosSystemContract, AProcedureThatRegistersAnother) {
  using Mark = typename TestFixture::ExitMark;
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    struct Chain {
      Mark self;
      Mark next;
    };
    Mark first{&env, 1};
    Chain chain{{&env, 2}, {&env, 3}};
    DosSystem& system = env.System();
    system.RegisterExitProc(&TestFixture::NoteMark, &first);
    system.RegisterExitProc(
        [](void* context) {
          auto* c = static_cast<Chain*>(context);
          TestFixture::NoteMark(&c->self);
          c->self.env->System().RegisterExitProc(&TestFixture::NoteMark,
                                                 &c->next);
        },
        &chain);
    system.Exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(env.Notes(), (NoteLog{2, 3, 1}));
}

// A run-time error runs the procedures first, writes its line, then ends.
TYPED_TEST(DosSystemContract, RunExitProcsRunsThemOnceWithoutEnding) {
  using Mark = typename TestFixture::ExitMark;
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    Mark first{&env, 1};
    DosSystem& system = env.System();
    system.RegisterExitProc(&TestFixture::NoteMark, &first);
    system.RunExitProcs();
    env.Note(2);
    system.Exit(203);
  });
  EXPECT_EQ(code, 203);
  EXPECT_EQ(env.Notes(), (NoteLog{1, 2}));
}

// No destructor of the program's frames runs at its end, and while the
// procedures run, the frames are still there to be read.
TYPED_TEST(DosSystemContract, ProgramEndRunsNoDestructor) {
  TypeParam& env = this->env_;
  struct Guard {
    TypeParam* env;
    ~Guard() { env->Note(99); }
  };
  struct State {
    TypeParam* env;
    std::uint16_t value;
  };
  const int code = env.RunProgram([&] {
    const Guard guard{&env};
    State state{&env, 0};
    env.System().RegisterExitProc(
        [](void* context) {
          const State& s = *static_cast<const State*>(context);
          s.env->Note(s.value);
        },
        &state);
    state.value = 7;  // set after the registration: read at the end
    env.System().Exit(4);
  });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(env.Notes(), NoteLog{7});
}

// The program's files are closed at its end as they stand: the bytes
// written and a stamp set after the last write are in place.
TYPED_TEST(DosSystemContract, ProgramEndClosesTheFilesAsTheyStand) {
  TypeParam& env = this->env_;
  const PackedTime mark = PackTime({2075, 1, 2, 3, 4, 6});
  const int code = env.RunProgram([&] {
    DosFiles& files = env.Files();
    const FileHandle f = files.Create(env.PathOf("OPEN.EXE"));
    const std::array<std::uint8_t, 3> abc = {'a', 'b', 'c'};
    files.Write(f, abc, nullptr);
    files.SetTimeStamp(f, mark);
    env.System().Exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(env.FileBytes("OPEN.EXE"), Contents::Of("abc"));
  EXPECT_EQ(env.StampOf("OPEN.EXE"), mark);
  EXPECT_EQ(env.OpenHandles(), 0);
}

}  // namespace
}  // namespace velk::contract
