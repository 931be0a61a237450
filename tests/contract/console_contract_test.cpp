// The contract of ConsoleIo where it holds on every output: the break
// routine and the program end of a Ctrl-Break, the cursor column that the
// text moves, the window off a terminal and the colour (see
// implementations.h for how the suites work). The screen itself, the keys
// and the speaker differ by design (cells and a key queue on DOS, escape
// sequences and a terminal on the host) and are each platform's own test.
#include <cstdint>

#include "contract/contract_support.h"
#include "contract/implementations.h"

namespace velk::contract {
namespace {

template <typename Env>
class ConsoleIoContract : public ::testing::Test {
 protected:
  static void NoteOne(void* context) { static_cast<Env*>(context)->Note(1); }
  static void NoteTwo(void* context) { static_cast<Env*>(context)->Note(2); }

  Env env_;
};

TYPED_TEST_SUITE(ConsoleIoContract, Implementations, ImplementationNames);

enum class Next { kWrite, kWriteLine, kClearToLineEnd, kWaitKey };

// A Ctrl-Break is acted on at the next output or key wait: the break
// routine, then the exit procedures, then the end with exit code 255.
TYPED_TEST(ConsoleIoContract, BreakRunsTheRoutineThenEndsWith255) {
  const struct {
    const char* name;
    Next next;
  } cases[] = {{"write", Next::kWrite},
               {"line end", Next::kWriteLine},
               {"clear to the line end", Next::kClearToLineEnd},
               {"key wait", Next::kWaitKey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam env;
    const int code = env.RunProgram([&] {
      ConsoleIo& console = env.Console();
      env.System().RegisterExitProc(&TestFixture::NoteTwo, &env);
      console.SetBreakRoutine(&TestFixture::NoteOne, &env);
      console.Write("scanning");
      env.PressCtrlBreak();
      switch (c.next) {
        case Next::kWrite:
          console.Write("never shown");
          break;
        case Next::kWriteLine:
          console.WriteLine();
          break;
        case Next::kClearToLineEnd:
          console.ClearToLineEnd();
          break;
        case Next::kWaitKey:
          (void)console.WaitKey();
          break;
      }
      env.Note(3);  // never reached
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(env.Notes(), (NoteLog{1, 2}));
    EXPECT_EQ(env.Output(), "scanning") << "reporting it is the routine's";
  }
}

// A held Ctrl-Break waits through the output and is acted on at the
// release; a key wait acts on it at once, held or not.
TYPED_TEST(ConsoleIoContract, AHeldBreakWaitsForTheReleaseButNotForAKeyWait) {
  for (const bool key_wait : {false, true}) {
    SCOPED_TRACE(key_wait ? "key wait" : "release");
    TypeParam env;
    const int code = env.RunProgram([&] {
      ConsoleIo& console = env.Console();
      env.System().RegisterExitProc(&TestFixture::NoteTwo, &env);
      console.SetBreakRoutine(&TestFixture::NoteOne, &env);
      console.HoldBreak();
      env.PressCtrlBreak();
      console.Write("held");
      console.WriteLine();
      console.ClearToLineEnd();
      (void)console.KeyWaiting();
      env.Note(4);
      if (key_wait) (void)console.WaitKey();
      console.ReleaseBreak();
      env.Note(3);  // never reached
    });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(env.Notes(), (NoteLog{4, 1, 2}));
  }
}

TYPED_TEST(ConsoleIoContract, WithoutABreakRoutineTheProgramEndsInSilence) {
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    env.System().RegisterExitProc(&TestFixture::NoteTwo, &env);
    env.PressCtrlBreak();
    env.Console().Write("never shown");
    env.Note(3);
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(env.Notes(), NoteLog{2});
  EXPECT_EQ(env.Output(), "");
}

TYPED_TEST(ConsoleIoContract, CursorColumnFollowsTheText) {
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    ConsoleIo& console = env.Console();
    const auto note = [&] { env.Note(console.CursorColumn()); };
    note();
    console.Write("abc");
    note();
    console.Write("\b");
    note();
    console.Write("\r");
    note();
    console.Write("\u00E4\u2500\u25A0");  // three characters
    note();
    console.Write("xxxxxxxxxxxxxxxxx");  // reaches column 21
    note();
    console.WriteLine();
    note();
  });
  EXPECT_EQ(code, -1);
  EXPECT_EQ(env.Notes(), (NoteLog{1, 4, 3, 1, 4, 21, 1}));
}

TYPED_TEST(ConsoleIoContract, WindowAndColours) {
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    ConsoleIo& console = env.Console();
    const ConsoleWindowRect w = console.ConsoleWindow();
    env.Note(w.left);
    env.Note(w.top);
    env.Note(w.right);
    env.Note(w.bottom);
    env.Note(console.CurrentAttribute());
    console.SetForeground(9);
    env.Note(console.CurrentAttribute());
    console.SetForeground(0x8B);  // only the low four bits count
    env.Note(console.CurrentAttribute());
    env.Note(console.KeyWaiting() ? 1 : 0);
  });
  EXPECT_EQ(code, -1);
  // 80 by 25 (off a terminal on the host), light grey on black at start.
  EXPECT_EQ(env.Notes(), (NoteLog{0, 0, 79, 24, 0x07, 0x09, 0x0B, 0}));
}

}  // namespace
}  // namespace velk::contract
