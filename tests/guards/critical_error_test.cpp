// The critical-error handler on the fake machine: the answer table, the
// pop-up line and its colours, the beep, the keys, the restore of the row
// and the cursor, and the Q exit.
#include "core/guards/critical_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "guards/screen_spy.h"

namespace velk::fake {
namespace {

// The two tones follow each other without a stop between them, and one stop ends the pair. Tests
// compare this list with the whole tone log, so an additional, missing or reordered event fails
// them.
const std::vector<ToneEvent> kBeep = {{ToneEvent::Kind::kStart, 470},
                                      {ToneEvent::Kind::kPause, 500},
                                      {ToneEvent::Kind::kStart, 940},
                                      {ToneEvent::Kind::kPause, 750},
                                      {ToneEvent::Kind::kStop, 0}};

// Fourteen characters, so from column 59 the prompt covers columns 59 to 72 and leaves 73 to 79
// free.
const std::string kPrompt = "Retry (Y/N/Q)?";

// The bottom row as the pop-up shows it: the line padded to column 59.
std::string PopupRow(const std::string& line) {
  // resize pads a short line but would also cut a longer one to 59 characters without a word. The
  // result ends at the question mark, so it matches a row text that has lost its trailing blanks.
  std::string row = line;
  row.resize(59, ' ');
  return row + kPrompt;
}

// SetUp installs the handler once, and Raise then plays the part of DOS calling it. The
// installation outlives the Run call that made it, so one test can raise several errors in a row
// until a Q takes the handler down.
class CriticalErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before Install: the vector found at installation is the one that has to be
    // back after the exit, and kDosVector is a value the Q test can recognise.
    machine_.system.SetIntVec(0x24, kDosVector);
    Install();
  }

  void Install() {
    // Run gives -1 when the body returns normally and the exit code when the program ended inside
    // it.
    ASSERT_EQ(spied_.Run([&](Platform& p) { InitCriticalErrors(p, state_); }),
              -1);
  }

  // Raises a critical error; the answer, or the exit code as a negative.
  struct Raised {
    // Both defaults are chosen to be seen: when Q ends the program inside the handler, the
    // assignment to answer never happens and 0xEE stays, which is none of the answers 0 (Ignore),
    // 1 (Retry) and 3 (Fail).
    int exit_code = -1;
    std::uint8_t answer = 0xEE;
  };
  Raised Raise(std::uint8_t code, std::uint8_t ah, std::uint8_t al = 0,
               std::uint16_t device_attribute = 0) {
    Registers regs;
    // The registers follow the DOS convention for INT 24h: flags in AH, drive number in AL, error
    // code in the low byte of DI, device header at BP:SI. Raise(2, kDisk, 2), for example, gives
    // AX 3802h and DI 4A02h, and the handler must see code 2, not 4A02h.
    regs.ax = static_cast<std::uint16_t>((ah << 8) | al);
    regs.di = static_cast<std::uint16_t>(0x4A00 | code);  // high byte unused
    const FarPointer header = machine_.system.AddDeviceHeader(device_attribute);
    regs.bp = header.segment;
    regs.si = header.offset;
    Raised r;
    // The call has to sit inside Run, because Q leaves through the program's exit and Run is what
    // turns that into an exit code.
    r.exit_code = spied_.Run([&](Platform&) {
      r.answer = machine_.system.RaiseCriticalError(regs);
    });
    return r;
  }

  static constexpr FarPointer kDosVector{0x0123, 0x0456};
  // The two references below are bound to parts of this member, so it must stay declared before
  // them.
  SpiedMachine spied_;
  FakeMachine& machine_ = spied_.machine;
  FakeConsole& console_ = machine_.console;
  CriticalErrorState state_;
};

// One row holds both the input registers and the expected outcome. Whether a pop-up is expected is
// told by line alone, since some errors are answered without asking.
struct AnswerCase {
  const char* name;
  std::uint8_t code;                // low byte of DI
  std::uint8_t ah;                  // flags
  std::uint16_t attribute;          // device header attribute word
  char key;                         // 0: no key queued
  std::optional<std::string> line;  // the pop-up line, none: no pop-up
  std::uint8_t answer;
};

// In AH, 08h allows Fail, 10h allows Retry and 20h allows Ignore, which add up to 38h. The NoFail
// values lack 08h, and the NotDisk values add 80h, the bit for an error that is not a disk error.
constexpr std::uint8_t kDisk = 0x38;  // Fail, Retry, Ignore allowed
constexpr std::uint8_t kDiskNoFail = 0x30;
constexpr std::uint8_t kNotDisk = 0xB8;
constexpr std::uint8_t kNotDiskNoFail = 0xB0;
// Bit 15 of the attribute word marks a character device. With the not-a-disk flag it decides
// between the sharing and the lock text, except for code 9, which keeps its printer text.
constexpr std::uint16_t kCharDevice = 0x8000;

TEST_F(CriticalErrorTest, AnswerTable) {
  // Keys other than Y and J count as N here, as the 'x' and Enter rows show. In the rows with
  // codes above 12 the answer is 0 whatever key is pressed: the pop-up only informs. Code 12 with
  // Fail allowed gives 3 even after Y.
  const AnswerCase cases[] = {
      {"paper out, disk flags, Y", 9, kDisk, 0, 'Y',
       "Error: printer out of paper!", 1},
      {"paper out, character device, N", 9, kNotDisk, kCharDevice, 'N',
       "Error: printer out of paper!", 3},
      {"not ready A:, Y", 2, kDisk, 0, 'Y',
       "Error: Laufwerk A ist nicht betriebsbereit!", 1},
      {"not ready A:, J", 2, kDisk, 0, 'J',
       "Error: Laufwerk A ist nicht betriebsbereit!", 1},
      {"not ready A:, N", 2, kDisk, 0, 'N',
       "Error: Laufwerk A ist nicht betriebsbereit!", 3},
      {"write protect", 0, kDisk, 0, 'x',
       "Error: write-protection violation attempted in Laufwerk A!", 3},
      {"unknown unit", 1, kDisk, 0, 'Y',
       "Error: critical disc error in Laufwerk A!", 1},
      {"bad CRC", 4, kDisk, 0, 'N', "Error: data error (bad CRC)!", 3},
      {"sector not found", 8, kDisk, 0, 'Y', "Error: sector not found!", 1},
      {"write fault", 10, kDisk, 0, 'Y', "Error: write fault!", 1},
      {"read fault", 11, kDisk, 0, '\r', "Error: read fault!", 3},
      {"not a disk, block device", 2, kNotDisk, 0, 'Y',
       "Error: (DOS 3+) sharing violation!", 1},
      {"not a disk, character device", 10, kNotDisk, kCharDevice, 'N',
       "Error: (DOS 3+) lock violation!", 3},
      {"code 12, disk, Fail allowed", 12, kDisk, 0, 0, std::nullopt, 3},
      {"code 12, disk, no Fail", 12, kDiskNoFail, 0, 0, std::nullopt, 1},
      {"code 12, not a disk, Fail allowed", 12, kNotDisk, 0, 'Y',
       "Error: (DOS 3+) sharing violation!", 3},
      {"code 12, not a disk, no Fail", 12, kNotDiskNoFail, 0, 'Y',
       "Error: (DOS 3+) sharing violation!", 1},
      {"code 12, not a disk, no Fail, N", 12, kNotDiskNoFail, kCharDevice, 'N',
       "Error: (DOS 3+) lock violation!", 3},
      {"code 32", 32, kDisk, 0, 0, std::nullopt, 0},
      {"code 13 on a disk", 13, kDisk, 0, 'Y',
       "Error: (DOS 3+) sharing violation!", 0},
      {"code 15", 15, kDisk, 0, 'N', "Error: (DOS 3+) invalid disk change!", 0},
      {"code 20", 20, kDisk, 0, 'Y',
       "Error: (DOS 4.0+) insufficient disk space!", 0},
      {"code 21h", 0x21, kDisk, 0, 'N', "Error: Unknown Critical Error: 0x21!",
       0},
      {"code FFh", 0xFF, kDisk, 0, 'Y', "Error: Unknown Critical Error: 0xFF!",
       0},
      {"code 200, character device", 200, kNotDisk, kCharDevice, 'Y',
       "Error: (DOS 3+) lock violation!", 0},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine is shared by all rows, so the logs are emptied first. Otherwise the second
    // pop-up would make two shots and a doubled tone log.
    console_.tone_log.clear();
    spied_.spy.shots.clear();
    if (c.key != 0) console_.PressKey(c.key);
    const Raised r = Raise(c.code, c.ah, 0, c.attribute);
    ASSERT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.answer, c.answer);
    if (c.line) {
      ASSERT_EQ(spied_.spy.shots.size(), 1u);
      EXPECT_EQ(spied_.spy.shots[0].rows[24], PopupRow(*c.line));
      EXPECT_EQ(console_.tone_log, kBeep);
    } else {
      // A silent answer must be silent in full: no key wait, which would have left a shot, and no
      // tone.
      EXPECT_TRUE(spied_.spy.shots.empty());
      EXPECT_TRUE(console_.tone_log.empty());
    }
    // A key left in the queue would answer the next row's pop-up and shift the results from there
    // on.
    EXPECT_TRUE(console_.keys.empty());
    EXPECT_EQ(console_.RowText(24), "");  // the blank row is back
  }
}

TEST_F(CriticalErrorTest, DriveNotReadyTextAndColours) {
  console_.PressKey('N');
  ASSERT_EQ(Raise(2, kDisk, 0).answer, 3);
  ASSERT_EQ(spied_.spy.shots.size(), 1u);
  const auto& row = spied_.spy.shots[0].cells[24];
  const std::string line = "Error: Laufwerk A ist nicht betriebsbereit!";
  EXPECT_EQ(spied_.spy.shots[0].rows[24], PopupRow(line));
  for (int x = 0; x < 80; ++x) {
    SCOPED_TRACE(x);
    // The prompt alone has the red-on-grey attribute 74h. The rest of the row is 70h out to column
    // 79, so the handler has to paint all 80 cells, not just those with text.
    const bool prompt = x >= 59 && x < 59 + static_cast<int>(kPrompt.size());
    EXPECT_EQ(row[static_cast<std::size_t>(x)].attribute, prompt ? 0x74 : 0x70);
  }
  // Drive C: (AL 2) names its letter.
  console_.PressKey('N');
  // Drive numbers count from 0 for A, so 2 must give C. This is the second pop-up of the test,
  // hence shots[1].
  ASSERT_EQ(Raise(2, kDisk, 2).answer, 3);
  EXPECT_EQ(spied_.spy.shots[1].rows[24],
            PopupRow("Error: Laufwerk C ist nicht betriebsbereit!"));
}

TEST_F(CriticalErrorTest, LowerCaseKeysActLikeCapitals) {
  const struct {
    char key;
    int exit_code;
    std::uint8_t answer;
  } cases[] = {{'y', -1, 1}, {'j', -1, 1}, {'n', -1, 3}, {'q', 1, 0xEE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    console_.PressKey(c.key);
    const Raised r = Raise(2, kDisk);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.answer, c.answer);
    // Q removes the handler on its way out, so a row placed after it would find none without a new
    // installation.
    if (r.exit_code != -1) Install();
  }
}

TEST_F(CriticalErrorTest, ExtendedKeyFailsAndItsSecondCodeAnswersNext) {
  // The handler reads one code per pop-up. The leading 0 is not a Y and so means Fail; the 59h
  // behind it stays queued and is taken as 'Y' by the next error, which is answered with Retry.
  console_.PressExtendedKey(0x59);  // Shift-F6: 0, then 59h ('Y')
  EXPECT_EQ(Raise(2, kDisk).answer, 3);
  EXPECT_EQ(console_.keys.size(), 1u);
  EXPECT_EQ(Raise(2, kDisk).answer, 1);
  EXPECT_TRUE(console_.keys.empty());
  EXPECT_EQ(spied_.spy.shots.size(), 2u);
}

TEST_F(CriticalErrorTest, RowAndCursorRestoredCellForCell) {
  for (int x = 0; x < 80; ++x) {
    // Neighbouring cells differ in both character and attribute, so a row restored one cell off is
    // noticed. Nothing wraps: the last column gives attribute 79 * 3 = 237, which still fits a
    // byte.
    console_.CellRef(x, 24) = Cell{static_cast<std::uint8_t>('!' + x % 90),
                                   static_cast<std::uint8_t>(x * 3)};
    // The row above serves as a fence: a save or restore that starts too early would change it.
    console_.CellRef(x, 23) = Cell{'=', 0x1E};
  }
  console_.cursor_x = 17;
  // The cursor stands in the very row the pop-up overwrites, so drawing moves it if the handler
  // does not put it back.
  console_.cursor_y = 24;
  std::array<Cell, 80> before{};
  for (int x = 0; x < 80; ++x)
    before[static_cast<std::size_t>(x)] = console_.CellAt(x, 24);

  console_.PressKey('Y');
  ASSERT_EQ(Raise(11, kDisk).answer, 1);
  ASSERT_EQ(spied_.spy.shots.size(), 1u);
  EXPECT_EQ(spied_.spy.shots[0].rows[24], PopupRow("Error: read fault!"));
  for (int x = 0; x < 80; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(console_.CellAt(x, 24), before[static_cast<std::size_t>(x)]);
    EXPECT_EQ(console_.CellAt(x, 23), (Cell{'=', 0x1E}));
  }
  EXPECT_EQ(console_.cursor_x, 17);
  EXPECT_EQ(console_.cursor_y, 24);
}

TEST_F(CriticalErrorTest, RowByteZeroTakesTheTopRow) {
  // The row byte holds the number of rows less one, so 0 means the top row is also the bottom one.
  // The handler must take it literally and not fall back to row 24, which has to stay blank.
  machine_.hardware.rows_less_one = 0;
  console_.CellRef(5, 0) = Cell{'T', 0x1F};
  console_.PressKey('N');
  ASSERT_EQ(Raise(6, kDisk).answer, 3);
  ASSERT_EQ(spied_.spy.shots.size(), 1u);
  EXPECT_EQ(spied_.spy.shots[0].rows[0], PopupRow("Error: seek error!"));
  EXPECT_EQ(spied_.spy.shots[0].rows[24], "");
  EXPECT_EQ(console_.CellAt(5, 0), (Cell{'T', 0x1F}));
}

TEST_F(CriticalErrorTest, LineHeldToTheScreenColumnsAndTheSavedRow) {
  // 40 columns: the line is cut there, the prompt still goes to 59.
  machine_.hardware.screen_columns = 40;
  console_.PressKey('N');
  Raise(0, kDisk);
  // This refers into the shots vector. The second Raise below appends to it and may move its
  // contents, so narrow must not be used after that.
  const auto& narrow = spied_.spy.shots.at(0).cells[24];
  // The cut line has exactly 40 characters, and the 19 blanks appended bring it to column 59. The
  // new width counts without another Install, so the handler reads it when the error occurs.
  EXPECT_EQ(
      spied_.spy.shots[0].rows[24],
      std::string("Error: write-protection violation attemp").append(19, ' ') +
          kPrompt);
  EXPECT_EQ(narrow[40].attribute, 0x07);  // not padded past the columns

  // 132 columns: never past the 80 cells of the saved row.
  machine_.hardware.screen_columns = 132;
  // With the pop-up on row 10, anything written beyond column 79 would land at the start of row
  // 11, where it can be seen. On row 24 it would leave the screen.
  machine_.hardware.rows_less_one = 10;
  console_.PressKey('N');
  Raise(0, kDisk);
  EXPECT_EQ(spied_.spy.shots.at(1).rows[11], "");
  EXPECT_EQ(spied_.spy.shots[1].cells[11][0].attribute, 0x07);
}

TEST_F(CriticalErrorTest, QEndsWithExitOneAndTheVectorRestored) {
  console_.CellRef(3, 24) = Cell{'K', 0x4E};
  console_.cursor_x = 4;
  console_.cursor_y = 9;
  console_.PressKey('Q');
  // The handler has to put the screen and the cursor back before it exits, since control does not
  // return to it afterwards. The checks below cover that as well as the vector.
  EXPECT_EQ(Raise(2, kDisk).exit_code, 1);
  EXPECT_FALSE(machine_.system.HasCriticalErrorRoutine());
  EXPECT_EQ(machine_.system.GetIntVec(0x24), kDosVector);
  EXPECT_EQ(console_.CellAt(3, 24), (Cell{'K', 0x4E}));
  EXPECT_EQ(console_.cursor_x, 4);
  EXPECT_EQ(console_.cursor_y, 9);
}

TEST_F(CriticalErrorTest, ExitProcedureRegisteredEarlierRunsAfterTheRestore) {
  // The exit procedure is a plain function pointer, so its lambda cannot capture and reaches the
  // test through statics. They are set again below because a static initialiser runs only once,
  // even if the test is repeated in one process.
  static bool routine_seen_cleared = false;
  static FakeSystem* system = nullptr;
  system = &machine_.system;
  routine_seen_cleared = false;
  CriticalErrorState second;
  const int code = spied_.Run([&](Platform& p) {
    p.system.RegisterExitProc(
        [](void*) {
          routine_seen_cleared = !system->HasCriticalErrorRoutine();
        },
        nullptr);
    // Exit procedures run in reverse order of registration. The handler's own is registered after
    // the one above and so runs first, which lets the earlier one find the routine already gone.
    InitCriticalErrors(p, second);
    p.system.Exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(routine_seen_cleared);
}

TEST_F(CriticalErrorTest, MonochromeScreenSavesAndRestoresSegmentB000) {
  machine_.hardware.video_mode = 7;
  // The video segment is chosen at installation, so changing the mode alone would leave the
  // handler writing to the old one. Mode 7 is monochrome text, whose memory starts at B000h.
  Install();  // detects the mode again
  EXPECT_EQ(state_.video.VideoSegment, 0xB000);
  console_.CellRef(0, 24) = Cell{'M', 0x0F};
  console_.PressKey('N');
  Raise(8, kDisk);
  EXPECT_EQ(spied_.spy.shots.at(0).rows[24],
            PopupRow("Error: sector not found!"));
  EXPECT_EQ(console_.CellAt(0, 24), (Cell{'M', 0x0F}));
  for (const MemoryWrite& w : machine_.hardware.memory_writes) {
    EXPECT_EQ(w.address.segment, 0xB000);
  }
  EXPECT_TRUE(machine_.hardware.port_reads.empty());
}

TEST_F(CriticalErrorTest, LastingCodeTwelveWithoutFailDoesNotLoop) {
  // Retry once, as DOS asks; when the same error comes straight back,
  // Ignore ends it.
  EXPECT_EQ(Raise(12, kDiskNoFail).answer, 1);
  // The first error used up the one Retry, so its repeat is ignored, and that in turn clears the
  // mark for the third.
  EXPECT_EQ(Raise(12, kDiskNoFail).answer, 0);
  EXPECT_EQ(Raise(12, kDiskNoFail).answer, 1);  // a fresh one retries again
  console_.PressKey('N');
  // The third error has set the mark again, so a direct repeat would now get 0. A different error
  // in between clears it, which is why the last line expects 1.
  EXPECT_EQ(Raise(2, kDisk).answer, 3);
  EXPECT_EQ(Raise(12, kDiskNoFail).answer, 1);
}

// End to end: an error raised inside a file operation, answered by key.
class CriticalInFileOperationTest : public CriticalErrorTest {
 protected:
  void SetUp() override {
    CriticalErrorTest::SetUp();
    machine_.files.AddDrive('A');
    machine_.files.AddFile("A:\\GAME.EXE", "MZ-bytes");
  }
  FileHandle Open() {
    // This stays kNoFile if the program ends inside the call. A failed open leaves its code for
    // the caller to fetch with IoResult.
    FileHandle f = kNoFile;
    const int code = spied_.Run(
        [&](Platform& p) { f = p.files.Open("A:\\GAME.EXE", kOpenReadOnly); });
    EXPECT_EQ(code, -1);
    return f;
  }
};

TEST_F(CriticalInFileOperationTest, RetryRepeatsFailFailsIgnoreGoesOn) {
  // Y: the operation is repeated, and works once the drive is ready.
  machine_.files.ArrangeCriticalError({FileOp::kOpen, "A:", 1, 2, {}, {}, 0});
  console_.PressKey('y');
  FileHandle f = Open();
  EXPECT_NE(f, kNoFile);
  EXPECT_EQ(machine_.files.IoResult(), 0);
  EXPECT_EQ(machine_.files.critical_log.size(), 1u);
  EXPECT_EQ(spied_.spy.shots.at(0).rows[24],
            PopupRow("Error: Laufwerk A ist nicht betriebsbereit!"));
  machine_.files.Close(f);

  // N on a lasting fault: the call fails with the critical code.
  machine_.files.ArrangeCriticalError({FileOp::kOpen, "A:", -1, 2, {}, {}, 0});
  // Y repeats the open, which meets the lasting fault again, and N then fails it. Two more errors
  // on top of the first make the three in the log.
  console_.PressKey('Y');
  console_.PressKey('N');
  EXPECT_EQ(Open(), kNoFile);
  // DOS error code 2, drive not ready, reaches the program as I/O result 152.
  EXPECT_EQ(machine_.files.IoResult(), 152);
  EXPECT_EQ(machine_.files.critical_log.size(), 3u);
  // A lasting fault stays until cleared and would otherwise strike the open in the next step too.
  machine_.files.ClearCriticalErrors();

  // Code 13: Ignore, the call goes on as if it had worked.
  machine_.files.ArrangeCriticalError({FileOp::kRead, "A:", 1, 13, {}, {}, 0});
  // The N is read but does not make the call fail: code 13 is answered with Ignore, and the read
  // reports the full two bytes of the buffer.
  console_.PressKey('N');
  std::array<std::uint8_t, 2> buffer{};
  std::uint16_t read = 0;
  spied_.Run([&](Platform& p) {
    const FileHandle g = p.files.Open("A:\\GAME.EXE", kOpenReadOnly);
    read = p.files.Read(g, buffer, nullptr);
    p.files.Close(g);
  });
  EXPECT_EQ(read, 2);
  EXPECT_EQ(machine_.files.IoResult(), 0);
  EXPECT_EQ(machine_.files.critical_log.back().answer, 0);
}

// Code 12 without Fail, retried silently, and the retry works: the next
// such error, in a later call on any file, gets its own Retry.
TEST_F(CriticalInFileOperationTest,
       SilentRetryThatWorkedLeavesTheNextItsRetry) {
  // The error strikes once per open, so the silent Retry succeeds each time. An answer of 0 in the
  // second round would mean the mark of the first was still set although its operation had long
  // worked.
  for (int call = 0; call < 2; ++call) {
    machine_.files.ArrangeCriticalError(
        {FileOp::kOpen, "A:", 1, 12, kDiskNoFail, {}, 0});
    const FileHandle f = Open();
    EXPECT_NE(f, kNoFile);
    machine_.files.Close(f);
  }
  const auto& log = machine_.files.critical_log;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].answer, 1);
  EXPECT_EQ(log[1].answer, 1) << "the second call's error was ignored";
}

TEST_F(CriticalInFileOperationTest, QInsideAFileOperationEndsTheProgram) {
  machine_.files.ArrangeCriticalError({FileOp::kOpen, "A:", -1, 2, {}, {}, 0});
  console_.PressKey('Q');
  const int code = spied_.Run([&](Platform& p) {
    (void)p.files.Open("A:\\GAME.EXE", kOpenReadOnly);
    // Reached only if Open returns, which it must not once Q has been pressed.
    ADD_FAILURE() << "the program went on after Q";
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(machine_.system.HasCriticalErrorRoutine());
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
}

TEST(CriticalMessageLine, LongestLineHasFiftyEightCharacters) {
  // "Error: " takes 7 characters, the text 50 and the closing mark 1. With the prompt at column
  // 59, one blank remains between the two.
  EXPECT_EQ(CriticalMessageLine(0, 25).Length(), 58u);
  EXPECT_EQ(CriticalMessageLine(0, 25),
            "Error: write-protection violation attempted in Laufwerk Z!");
}

// Every text of the message table, exactly; drive 3 is D.
TEST(CriticalMessageLine, EveryTextOfTheTable) {
  // Codes 1, 3 and 5 share one text, and from 21 on the number is shown as two hex digits, so 21
  // becomes 0x15. Codes 12 and 32 are left out; AnswerTable expects no pop-up for them with disk
  // flags.
  const struct {
    std::uint16_t number;
    const char* text;
  } rows[] = {
      {0, "write-protection violation attempted in Laufwerk D"},
      {1, "critical disc error in Laufwerk D"},
      {2, "Laufwerk D ist nicht betriebsbereit"},
      {3, "critical disc error in Laufwerk D"},
      {4, "data error (bad CRC)"},
      {5, "critical disc error in Laufwerk D"},
      {6, "seek error"},
      {7, "unknown media type"},
      {8, "sector not found"},
      {9, "printer out of paper"},
      {10, "write fault"},
      {11, "read fault"},
      {13, "(DOS 3+) sharing violation"},
      {14, "(DOS 3+) lock violation"},
      {15, "(DOS 3+) invalid disk change"},
      {16, "(DOS 3+) FCB unavailable"},
      {17, "(DOS 3+) sharing buffer overflow"},
      {18, "(DOS 4.0+) code page mismatch"},
      {19, "(DOS 4.0+) out of input"},
      {20, "(DOS 4.0+) insufficient disk space"},
      {21, "Unknown Critical Error: 0x15"},
      {31, "Unknown Critical Error: 0x1F"},
      {33, "Unknown Critical Error: 0x21"},
      {0xAB, "Unknown Critical Error: 0xAB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    const ShortText line = CriticalMessageLine(row.number, 3);
    EXPECT_EQ(std::string(line.Data(), line.ByteSize()),
              std::string("Error: ") + row.text + "!");
  }
}

}  // namespace
}  // namespace velk::fake
