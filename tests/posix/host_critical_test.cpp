// Device errors on the host: the errno's critical-error code, the gate
// that asks the installed routine (Retry repeats the call, no terminal
// fails at once), the test build's faulty files that follow the same
// rules, and the pop-up cells drawn on the terminal. The real program
// with its files made faulty is run in tests/e2e/host_popup_test.cpp.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/posix/posix_critical.h"
#include "host/posix/posix_files.h"
#include "host/posix/posix_hardware.h"
#include "host/posix/posix_system.h"
#include "support/faulty_files.h"
#include "support/host_faults.h"
#include "support/host_probe.h"
#include "support/temp_dir.h"

namespace velk::posix {
namespace {

namespace fs = std::filesystem;

// The operation matters as much as the errno: EIO is 10 on a write but 11 on a read or an open,
// and EROFS counts on a write only.
TEST(CriticalCodeOf, DeviceErrorsOnly) {
  const struct {
    int error;
    HostOperation op;
    int code;  // -1: no critical error
  } cases[] = {
      {EROFS, HostOperation::kWrite, 0},  {EROFS, HostOperation::kOpen, -1},
      {EROFS, HostOperation::kRead, -1},  {ENOMEDIUM, HostOperation::kOpen, 2},
      {ENXIO, HostOperation::kRead, 2},   {ENODEV, HostOperation::kWrite, 2},
      {EIO, HostOperation::kRead, 11},    {EIO, HostOperation::kOpen, 11},
      {EIO, HostOperation::kWrite, 10},   {ENOENT, HostOperation::kOpen, -1},
      {EACCES, HostOperation::kOpen, -1}, {ENOSPC, HostOperation::kWrite, -1},
      {EINTR, HostOperation::kRead, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " op " +
                 std::to_string(static_cast<int>(c.op)));
    const auto code = CriticalCodeOf(c.error, c.op);
    // Code 0 is a real answer (EROFS on a write), so "no critical error" has to be told apart from
    // it and is mapped to -1.
    EXPECT_EQ(code.has_value() ? *code : -1, c.code);
  }
}

// ---- The gate itself, on calls that fail on purpose.

// A host call that fails with `error` the first `failures` times (-1:
// every time), then gives 12; counts how often it ran.
struct FailingCall {
  int error = EIO;
  int failures = 1;
  int calls = 0;
  // A positive count runs down to 0 and the call then succeeds; -1 is never decremented, so it
  // fails for good. With failures = 1 the first call gives -1 and the second 12.
  int operator()() {
    ++calls;
    if (failures != 0) {
      if (failures > 0) --failures;
      errno = error;
      return -1;
    }
    return 12;
  }
};

// A system with a routine that answers from a queue and keeps what it saw.
class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override { system_.SetCriticalErrorRoutine(&Routine, this); }

  // Static, so that it can be installed as a plain function; the fixture comes back through the
  // context pointer. It answers 1 for Retry and 3 for Fail.
  static std::uint8_t Routine(void* context, const Registers& regs) {
    auto* self = static_cast<RoutineTest*>(context);
    self->seen_.push_back(regs);
    // Clearing errno here means a test that still finds the error afterwards proves that the gate
    // put it back.
    errno = 0;  // the pop-up's own calls may change it
    // With no answer queued it says Fail, so a call that always fails cannot be retried for ever.
    if (self->answers_.empty()) return 3;
    const std::uint8_t answer = self->answers_.front();
    self->answers_.pop_front();
    return answer;
  }

  // Eight letters and the closing NUL. The array and argv_ must stay declared above system_,
  // because members are initialised in that order and system_ is built from them.
  char arg0_[9] = "velkscan";
  char* argv_[2] = {arg0_, nullptr};
  PosixSystem system_{1, argv_};
  std::deque<std::uint8_t> answers_;
  std::vector<Registers> seen_;
};

using CriticalGateTest = RoutineTest;

TEST_F(CriticalGateTest, RetryRepeatsTheCall) {
  CriticalGate gate(system_, true);
  FailingCall call{EIO, 1};
  answers_ = {1};
  // std::ref lets the gate run this very object, so the count of calls can be read back
  // afterwards.
  EXPECT_EQ(gate.Run(HostOperation::kRead, std::ref(call)), 12);
  EXPECT_EQ(call.calls, 2);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].di, 11);             // read fault
  EXPECT_EQ(seen_[0].Al(), 2);            // "drive" C:
  EXPECT_EQ(seen_[0].Ah() & 0x88, 0x08);  // a disk, Fail allowed
  EXPECT_EQ(seen_[0].Ah() & 0x01, 0);     // a read
  // 0x3E has bits 1 to 5 set: bit 0 clear is a read, bit 7 clear a disk, and bits 3, 4 and 5 allow
  // Fail, Retry and Ignore.
  EXPECT_EQ(seen_[0].Ah(), 0x3E);
  EXPECT_EQ(seen_[0].si, 0);  // BP:SI: a block device's header
  EXPECT_EQ(seen_[0].bp, 0);
}

TEST_F(CriticalGateTest, FailLeavesTheFailureWithItsErrno) {
  const struct {
    const char* name;
    HostOperation op;
    int error;
    int code;
    int write_bit;
  } cases[] = {
      {"read fault", HostOperation::kRead, EIO, 11, 0},
      {"not ready on open", HostOperation::kOpen, ENOMEDIUM, 2, 0},
      {"write fault", HostOperation::kWrite, EIO, 10, 1},
      {"write protected", HostOperation::kWrite, EROFS, 0, 1},
  };
  CriticalGate gate(system_, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so what the routine saw in the case before must go first, or
    // the size check below would count it too.
    seen_.clear();
    answers_ = {3};
    FailingCall call{c.error, -1};
    EXPECT_EQ(gate.Run(c.op, std::ref(call)), -1);
    // The routine has set errno to 0 by now; the caller must still see the error of the failed
    // call.
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(call.calls, 1);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].di, c.code);
    EXPECT_EQ(seen_[0].Ah() & 0x01, c.write_bit);
  }
}

TEST_F(CriticalGateTest, RetryAsOftenAsAnswered) {
  CriticalGate gate(system_, true);
  FailingCall call{ENXIO, -1};
  // Two Retries and a Fail: the call runs once at first and once for each Retry, three times in
  // all, and the routine is asked after each failure.
  answers_ = {1, 1, 3};
  EXPECT_EQ(gate.Run(HostOperation::kRead, std::ref(call)), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(call.calls, 3);
  EXPECT_EQ(seen_.size(), 3u);
}

TEST_F(CriticalGateTest, WithoutATerminalFailsAtOnce) {
  CriticalGate gate(system_, false);
  EXPECT_FALSE(gate.CanPrompt());
  FailingCall call{EIO, -1};
  // Retry answers lie ready, so if the routine were consulted after all, the call would run more
  // than once and seen_ would not be empty.
  answers_ = {1, 1, 1};
  EXPECT_EQ(gate.Run(HostOperation::kRead, std::ref(call)), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(call.calls, 1);    // raised once
  EXPECT_TRUE(seen_.empty());  // never asked
}

TEST_F(CriticalGateTest, NoRoutineFailsAtOnceAndOtherErrorsNeverAsk) {
  CriticalGate gate(system_, true);
  system_.SetCriticalErrorRoutine(nullptr, nullptr);
  FailingCall unasked{EIO, -1};
  // With the routine removed, even EIO, which is a critical error, goes back to the caller after a
  // single call.
  EXPECT_EQ(gate.Run(HostOperation::kRead, std::ref(unasked)), -1);
  EXPECT_EQ(unasked.calls, 1);
  // The routine is back in place for the cases below, so it is the kind of error alone that keeps
  // it from being asked.
  system_.SetCriticalErrorRoutine(&Routine, this);
  const struct {
    HostOperation op;
    int error;
  } cases[] = {{HostOperation::kOpen, ENOENT},
               {HostOperation::kOpen, EROFS},
               {HostOperation::kRead, EROFS},
               {HostOperation::kWrite, ENOSPC},
               {HostOperation::kRead, EACCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FailingCall call{c.error, -1};
    EXPECT_EQ(gate.Run(c.op, std::ref(call)), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(call.calls, 1);
  }
  // Covers both halves of the test, since seen_ is not cleared between them.
  EXPECT_TRUE(seen_.empty());
}

TEST_F(CriticalGateTest, SuccessGoesStraightThrough) {
  CriticalGate gate(system_, true);
  // No failures at all: the first call already gives 12, and the gate must hand on that value
  // unchanged.
  FailingCall call{EIO, 0};
  EXPECT_EQ(gate.Run(HostOperation::kWrite, std::ref(call)), 12);
  EXPECT_EQ(call.calls, 1);
  EXPECT_TRUE(seen_.empty());
}

// ---- The faulty-files decorator that the test programs put over the
// host's files: the same rules, met through the real file service.

TEST(ParseHostFaults, FieldsAndErrors) {
  using testing::ParseHostFaults;
  // Each entry is operation:error:count with an optional :name, and commas part the entries. The
  // error may be an errno's name, its number (30 is EROFS on Linux) or a signal's name, which
  // fills signal instead.
  const auto faults = ParseHostFaults(
      "read:EIO:2:GAME,write:30:1,open:ENXIO:-1,write:SIGKILL:1:.COM");
  ASSERT_TRUE(faults.has_value());
  ASSERT_EQ(faults->size(), 4u);
  EXPECT_EQ((*faults)[0].op, HostOperation::kRead);
  EXPECT_EQ((*faults)[0].error, EIO);
  EXPECT_EQ((*faults)[0].count, 2);
  EXPECT_EQ((*faults)[0].name, "GAME");
  EXPECT_EQ((*faults)[1].error, EROFS);
  EXPECT_EQ((*faults)[2].op, HostOperation::kOpen);
  EXPECT_EQ((*faults)[2].count, -1);
  EXPECT_EQ((*faults)[2].signal, 0);
  EXPECT_EQ((*faults)[3].signal, SIGKILL);
  EXPECT_EQ((*faults)[3].name, ".COM");
  // Too few or too many fields, an unknown operation or error, a count that is no number or lies
  // below -1, and the empty entry after a last comma. One bad entry refuses the whole list, even
  // after a good one.
  for (const char* bad :
       {"", "read", "read:EIO", "seek:EIO:1", "read:EBOGUS:1", "read:EIO:x",
        "read:EIO:-2", "read:EIO:1:a:b", "read:EIO:1,"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHostFaults(bad).has_value());
  }
}

// The host files behind the decorator, on a file GAME.EXE.
class FaultyFilesTest : public RoutineTest {
 protected:
  void SetUp() override {
    // The base's SetUp installs the routine; without this call no fault would ever be asked about.
    RoutineTest::SetUp();
    path_ = fs::path(temp_.Path()) / "GAME.EXE";
    // Twelve bytes, the number ReadAll asks for, so a full read gives 12. The unnamed stream
    // closes at the end of the statement, which puts the bytes in the file before any test opens
    // it.
    std::ofstream(path_, std::ios::binary) << "MZ0123456789";
  }

  PathText Path() const { return PathText(path_.c_str()); }

  // Reads 12 bytes; the bytes read.
  std::uint16_t ReadAll(DosFiles& files) {
    const FileHandle f = files.Open(Path(), kOpenReadOnly);
    // Not ASSERT_NE: a fatal assertion returns without a value, which GoogleTest allows only in
    // void functions.
    EXPECT_NE(f, kNoFile);
    std::array<std::uint8_t, 12> buffer{};
    const std::uint16_t n = files.Read(f, buffer, nullptr);
    files.Close(f);
    return n;
  }

  testing::TempDir temp_;
  fs::path path_;
  PosixFiles files_;
  // Declared last because it is built on files_ and on the base's system_, which must exist before
  // it and outlive it.
  testing::FaultyFiles faulty_{files_, system_, true};
};

TEST_F(FaultyFilesTest, RetryRepeatsTheCall) {
  // The fault is good for one read of a file whose path has GAME in it. The Retry uses none, so it
  // reaches the real file and gets all 12 bytes.
  faulty_.Add({HostOperation::kRead, EIO, 1, "GAME"});
  answers_ = {1};
  EXPECT_EQ(ReadAll(faulty_), 12);
  EXPECT_EQ(faulty_.IoResult(), 0);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].di, 11);             // read fault
  EXPECT_EQ(seen_[0].Al(), 2);            // "drive" C:
  EXPECT_EQ(seen_[0].Ah() & 0x88, 0x08);  // a disk, Fail allowed
  EXPECT_EQ(seen_[0].Ah() & 0x01, 0);     // a read
}

// The I/O result is the critical code plus 150: 11 gives 161 and 2 gives 152.
TEST_F(FaultyFilesTest, FailFailsWithTheDosCode) {
  const struct {
    const char* name;
    testing::HostFault fault;
    std::uint16_t io_result;
    int code;
  } cases[] = {
      {"read fault", {HostOperation::kRead, EIO, -1, ""}, 161, 11},
      {"not ready on open", {HostOperation::kOpen, ENOMEDIUM, -1, ""}, 152, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A decorator for each case, since a fault with count -1 never runs out and would still be
    // there in the next one.
    testing::FaultyFiles faulty(files_, system_, true, {c.fault});
    seen_.clear();
    answers_ = {3};
    const FileHandle f = faulty.Open(Path(), kOpenReadOnly);
    // The open fault ends here with no handle; the read fault lets the open pass and strikes in
    // Read.
    if (f != kNoFile) {
      std::array<std::uint8_t, 4> buffer{};
      (void)faulty.Read(f, buffer, nullptr);
      faulty.Close(f);
    }
    // Read after the Close, so a close that succeeds must not wipe out the failure of the read
    // before it.
    EXPECT_EQ(faulty.IoResult(), c.io_result);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].di, c.code);
  }
}

TEST_F(FaultyFilesTest, WriteFaultAndWriteProtection) {
  const struct {
    int error;
    std::uint16_t io_result;
    int code;
  } cases[] = {{EIO, 160, 10}, {EROFS, 150, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    seen_.clear();
    // Good for one write only: the Fail answer uses it up, and the next case meets just its own
    // fault.
    faulty_.Add({HostOperation::kWrite, c.error, 1, ""});
    answers_ = {3};
    const FileHandle f = faulty_.Open(Path(), kOpenReadWrite);
    ASSERT_NE(f, kNoFile);
    const std::array<std::uint8_t, 2> bytes{'Z', 'Z'};
    (void)faulty_.Write(f, bytes, nullptr);
    faulty_.Close(f);
    EXPECT_EQ(faulty_.IoResult(), c.io_result);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].di, c.code);
    EXPECT_EQ(seen_[0].Ah() & 0x01, 1);  // a write
  }
  // Both writes were failed before they reached the host's file, so it must still hold its first
  // bytes and no 'Z'.
  std::ifstream in(path_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "MZ0123456789");
}

TEST_F(FaultyFilesTest, WithoutATerminalFailsAtOnce) {
  // A count of 1000 leaves plenty of faults for repeated calls, so Raised() being 1 shows that the
  // read was tried just once.
  testing::FaultyFiles faulty(files_, system_, false,
                              {{HostOperation::kRead, EIO, 1000, ""}});
  answers_ = {1, 1, 1};
  EXPECT_EQ(ReadAll(faulty), 0);
  EXPECT_EQ(faulty.IoResult(), 161);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(faulty.Raised(), 1);
}

TEST_F(FaultyFilesTest, NoRoutineFailsAtOnceAndOtherErrorsNeverAsk) {
  system_.SetCriticalErrorRoutine(nullptr, nullptr);
  faulty_.Add({HostOperation::kRead, EIO, 1, ""});
  EXPECT_EQ(ReadAll(faulty_), 0);
  EXPECT_EQ(faulty_.IoResult(), 161);
  system_.SetCriticalErrorRoutine(&Routine, this);
  // A failure of the host itself, with no fault set: a missing file is no device error, so the
  // routine is not asked.
  EXPECT_EQ(
      faulty_.Open(PathText((fs::path(temp_.Path()) / "NONE.EXE").c_str()),
                   kOpenReadOnly),
      kNoFile);
  EXPECT_EQ(faulty_.IoResult(), kErrFileNotFound);
  // EROFS is critical on a write but not on an open, so this fault fails the open without a
  // question.
  faulty_.Add({HostOperation::kOpen, EROFS, 1, ""});
  EXPECT_EQ(faulty_.Open(Path(), kOpenReadWrite), kNoFile);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(FaultyFilesTest, TheLaterFailureIsTheIoResult) {
  const PathText absent((fs::path(temp_.Path()) / "NONE.EXE").c_str());
  // The decorator and the host's files can each have a failure pending. The fault comes first here
  // and the missing file second, so the second must win; below, the order is turned round.
  faulty_.Add({HostOperation::kOpen, ENOMEDIUM, 1, "GAME"});
  EXPECT_EQ(faulty_.Open(Path(), kOpenReadOnly), kNoFile);
  EXPECT_EQ(faulty_.Open(absent, kOpenReadOnly), kNoFile);
  EXPECT_EQ(faulty_.IoResult(), kErrFileNotFound);  // the host's, later
  EXPECT_EQ(faulty_.Open(absent, kOpenReadOnly), kNoFile);
  faulty_.Add({HostOperation::kOpen, ENOMEDIUM, 1, "GAME"});
  EXPECT_EQ(faulty_.Open(Path(), kOpenReadOnly), kNoFile);
  EXPECT_EQ(faulty_.IoResult(), 152);  // the fault's, later
  // Asking for the result clears it, and the older failure of the missing file must not come up in
  // its place.
  EXPECT_EQ(faulty_.IoResult(), 0);
}

// Column and row count from 0 and the terminal's from 1, row first: (59, 0) becomes 1;60.
// Attribute 0x74 is red on light grey, where DOS colour 4 is the terminal's 31. The literals are
// split after \x1B because a hex escape would swallow the digit that follows.
TEST(PosixHardware, CellSequenceSavesDrawsAndRestoresTheCursor) {
  EXPECT_EQ(HostProbe::CellSequence(0, 24, 'E', 0x70, true),
            "\x1B"
            "7\x1B[25;1H\x1B[0;30;47mE\x1B[0m\x1B"
            "8");
  EXPECT_EQ(HostProbe::CellSequence(59, 0, 'R', 0x74, true),
            "\x1B"
            "7\x1B[1;60H\x1B[0;31;47mR\x1B[0m\x1B"
            "8");
  EXPECT_EQ(HostProbe::CellSequence(3, 2, ' ', 0x07, true),
            "\x1B"
            "7\x1B[3;4H\x1B[0m \x1B[0m\x1B"
            "8");
  // No colours: reverse video for the pop-up; control bytes never pass.
  EXPECT_EQ(HostProbe::CellSequence(0, 0, 0x1B, 0x70, false),
            "\x1B"
            "7\x1B[1;1H\x1B[0;7m?\x1B[0m\x1B"
            "8");
  // Byte 0xFE is the small square of code page 437, sent as its Unicode character; 0x07 is the
  // normal attribute and needs no reverse video.
  EXPECT_EQ(HostProbe::CellSequence(0, 0, 0xFE, 0x07, false),
            "\x1B"
            "7\x1B[1;1H\x1B[0m\u25A0\x1B[0m\x1B"
            "8");
}

TEST(PosixHardware, VideoMemoryReadsWhatWasStored) {
  PosixHardware hardware;  // no console: nothing drawn
  // The BIOS data area of a colour text screen: mode 3, 80 columns, and 24 as the number of the
  // last row, counted from 0.
  EXPECT_EQ(hardware.BiosByte(0x49), 3);
  EXPECT_EQ(hardware.BiosWord(0x4A), 80);
  EXPECT_EQ(hardware.BiosByte(0x84), 24);
  // A row is 80 cells of two bytes, the character and then its attribute, so this is row 24,
  // column 2, and the odd offset after it holds the colour.
  const FarPointer cell{0xB800, 24 * 160 + 4};
  EXPECT_EQ(hardware.ReadMemory(cell), ' ');  // never stored: a blank
  EXPECT_EQ(hardware.ReadMemory({0xB800, 24 * 160 + 5}), 0x07);
  hardware.WriteMemory(cell, 'X');
  hardware.WriteMemory({0xB800, 24 * 160 + 5}, 0x70);
  EXPECT_EQ(hardware.ReadMemory(cell), 'X');
  EXPECT_EQ(hardware.ReadMemory({0xB800, 24 * 160 + 5}), 0x70);
  EXPECT_EQ(hardware.ReadMemory({0x1234, 4}), 0);  // a device header: block
  // The retrace bit alternates, so no wait can last.
  const std::uint8_t a = hardware.ReadPort(0x3DA);
  const std::uint8_t b = hardware.ReadPort(0x3DA);
  EXPECT_NE(a & 1, b & 1);
}

}  // namespace
}  // namespace velk::posix
