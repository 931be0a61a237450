// Critical errors raised inside the fake machine's file operations, and
// the answers Ignore, Retry and Fail.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

// A critical-error routine that hands out queued answers (then `rest`).
struct Answers {
  std::deque<std::uint8_t> queue;
  // Answers are the codes a DOS critical-error handler returns in AL: 0 ignores, 1 retries, 3
  // fails. A test that queues nothing therefore gets Fail.
  std::uint8_t rest = 3;
  int calls = 0;
  FakeFiles* lift_protection = nullptr;  // unprotects C: at the first call

  // Static, so that it can be registered as a plain function; the object comes back through
  // `context`. The registers are ignored, since tests inspect them afterwards in `critical_log`.
  static std::uint8_t Routine(void* context, const Registers&) {
    auto* self = static_cast<Answers*>(context);
    ++self->calls;
    // The protection goes before the answer is chosen, so a Retry returned from this same call
    // already meets a writable drive.
    if (self->lift_protection != nullptr) {
      self->lift_protection->SetWriteProtected('C', false);
    }
    if (self->queue.empty()) return self->rest;
    // Copied before `pop_front`, which would leave a reference to the front element dangling.
    const std::uint8_t answer = self->queue.front();
    self->queue.pop_front();
    return answer;
  }
};

// The machine keeps a pointer to `answers_`, so a test may change the queue, `rest` or the counter
// at any time after SetUp and the next error sees it. `files_` is a reference into `machine_` and
// has to stay declared after it.
class FakeCriticalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.AddFile("C:\\DATA\\F.EXE", "hello");
    machine_.system.SetCriticalErrorRoutine(&Answers::Routine, &answers_);
  }

  std::string Bytes(const std::string& path) {
    // One local supplies both iterators, so they belong to the same container.
    const auto b = files_.FileBytes(path);
    return {b.begin(), b.end()};
  }

  FakeMachine machine_;
  FakeFiles& files_ = machine_.files;
  Answers answers_;
};

TEST_F(FakeCriticalTest, RegistersDescribeTheError) {
  files_.AddDrive('A');
  files_.AddFile("A:\\X", "x");
  // Arms one strike of error code 2 for opens on A:. The third value is how many times the fault
  // hits and the fourth is the DOS error code.
  files_.ArrangeCriticalError({FileOp::kOpen, "A:", 1, 2, {}, {}, 0});
  answers_.queue = {0};
  const FileHandle f = files_.Open("A:\\X", kOpenReadOnly);
  ASSERT_EQ(files_.critical_log.size(), 1u);
  const RaisedCriticalError& e = files_.critical_log[0];
  EXPECT_EQ(e.op, FileOp::kOpen);
  EXPECT_EQ(e.path, "A:\\X");
  // 0x3E contains 0x20 (Ignore allowed), 0x10 (Retry allowed) and 0x08 (Fail allowed); bit 0x80 is
  // clear, which marks a disk error.
  EXPECT_EQ(e.regs.Ah(), 0x3E) << "disk error, fail/retry/ignore allowed";
  EXPECT_EQ(e.regs.Al(), 0) << "drive A:";
  // The mask is needed because DOS defines just the low byte of DI here.
  EXPECT_EQ(e.regs.di & 0xFF, 2) << "not ready";
  // Filled with a non-zero pattern, so that a lookup which reports success without storing a byte
  // fails the attribute check below.
  std::uint8_t low = 0xAA, high = 0xAA;
  // BP:SI points at the device header, whose attribute word sits at offset 4, low byte first. Bit
  // 15 of that word tells a character device (set) from a block device (clear).
  ASSERT_TRUE(machine_.system.DeviceHeaderByte(
      {e.regs.bp, static_cast<std::uint16_t>(e.regs.si + 4)}, low));
  ASSERT_TRUE(machine_.system.DeviceHeaderByte(
      {e.regs.bp, static_cast<std::uint16_t>(e.regs.si + 5)}, high));
  EXPECT_EQ(low | (high << 8), 0) << "a block device";
  EXPECT_NE(f, kNoFile) << "ignored: the open goes on";
  EXPECT_EQ(files_.IoResult(), 0);
}

TEST_F(FakeCriticalTest, CharacterDeviceHeader) {
  CriticalFault fault;
  fault.op = FileOp::kWrite;
  fault.error = 9;
  // Not a disk (0x80), and Fail is the one answer permitted (0x08).
  fault.flags = 0x80 | 0x08;
  fault.device_attribute = 0x8000;
  files_.ArrangeCriticalError(fault);
  // The fault is armed for writes, so this open passes without raising anything and the log holds
  // the write's error alone.
  const FileHandle f = files_.Open("C:\\DATA\\F.EXE", kOpenReadWrite);
  const std::uint8_t one[1] = {'X'};
  files_.Write(f, one, nullptr);
  ASSERT_EQ(files_.critical_log.size(), 1u);
  const Registers& r = files_.critical_log[0].regs;
  EXPECT_EQ(r.Ah(), 0x88);
  std::uint8_t high = 0;
  ASSERT_TRUE(machine_.system.DeviceHeaderByte(
      {r.bp, static_cast<std::uint16_t>(r.si + 5)}, high));
  // The high byte of attribute 0x8000: bit 15 is set, a character device.
  EXPECT_EQ(high, 0x80);
  // A failed critical error reaches IoResult as 150 plus its code, so code 9 gives 159 and the
  // code 2 used elsewhere gives 152.
  EXPECT_EQ(files_.IoResult(), 150 + 9);
  files_.Close(f);
}

TEST_F(FakeCriticalTest, Answers) {
  struct Case {
    const char* name;
    // How many times the fault strikes before it goes away; -1 means that it lasts.
    int times;
    std::deque<std::uint8_t> answers;
    std::uint8_t rest;
    int expected_calls;
    std::uint16_t expected_io;
    std::string expected_read;
  };
  // In "retry then fail" the fault would strike 5 times: two queued Retries use up two strikes,
  // then `rest` answers 3, so the routine runs 3 times and the read ends with 150 + 2. In the last
  // row the routine would retry forever; the fake gives up after 1000 calls and fails the read,
  // which keeps the test finite.
  const std::vector<Case> cases = {
      {"ignore", 1, {0}, 3, 1, 0, "hello"},
      {"retry until the fault is gone", 2, {1, 1}, 3, 2, 0, "hello"},
      {"retry then fail", 5, {1, 1}, 3, 3, 152, ""},
      {"fail", 1, {}, 3, 1, 152, ""},
      {"lasting fault, routine keeps retrying", -1, {}, 1, 1000, 152, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.ClearCriticalErrors();
    files_.critical_log.clear();
    answers_.queue = c.answers;
    answers_.rest = c.rest;
    answers_.calls = 0;
    const FileHandle f = files_.Open("C:\\DATA\\F.EXE", kOpenReadOnly);
    ASSERT_NE(f, kNoFile);
    files_.ArrangeCriticalError(
        {FileOp::kRead, "C:\\DATA", c.times, 2, {}, {}, 0});
    std::uint8_t buffer[5] = {};
    // Marks the end of the valid part of `buffer`: 5 after a read that worked, 0 after a failed
    // one, which makes the compared string empty.
    std::uint16_t moved = 0;
    files_.Read(f, buffer, &moved);
    EXPECT_EQ(answers_.calls, c.expected_calls);
    EXPECT_EQ(files_.IoResult(), c.expected_io);
    EXPECT_EQ(std::string(buffer, buffer + moved), c.expected_read);
    // Strikes can be left over: "retry then fail" consumes 3 of its 5, and the lasting fault has
    // no end.
    files_.ClearCriticalErrors();
    files_.Close(f);
    // Zero because the check above already fetched the error, and fetching clears it; it also
    // shows that a handle survives a failed read.
    EXPECT_EQ(files_.IoResult(), 0);
  }
}

TEST_F(FakeCriticalTest, AnswersTheFlagsForbidBecomeFail) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint8_t answer;
  };
  // 0x18 lacks the Ignore bit 0x20 and 0x28 lacks the Retry bit 0x10. Both still hold 0x08, and
  // the forbidden answer is treated as Fail, so the open returns no handle.
  for (const Case& c : {Case{"ignore not allowed", 0x18, 0},
                        Case{"retry not allowed", 0x28, 1}}) {
    SCOPED_TRACE(c.name);
    CriticalFault fault;
    fault.op = FileOp::kOpen;
    // The error code keeps its default, which the expected 152 shows to be 2.
    fault.flags = c.flags;
    files_.ArrangeCriticalError(fault);
    answers_.queue = {c.answer};
    EXPECT_EQ(files_.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile);
    EXPECT_EQ(files_.IoResult(), 152);
  }
}

TEST_F(FakeCriticalTest, NoRoutineMeansFail) {
  machine_.system.SetCriticalErrorRoutine(nullptr, nullptr);
  // `kAny` with an empty path matches any operation on any file, so the first open below takes the
  // single strike.
  files_.ArrangeCriticalError({FileOp::kAny, "", 1, 2, {}, {}, 0});
  EXPECT_EQ(files_.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile);
  EXPECT_EQ(files_.IoResult(), 152);
  EXPECT_EQ(files_.critical_log.size(), 1u);
  EXPECT_NE(files_.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile)
      << "the count ran out";
}

TEST_F(FakeCriticalTest, FaultsHitOnlyTheirOperationAndPath) {
  files_.AddFile("C:\\OTHER.EXE", "x");
  files_.ArrangeCriticalError({FileOp::kOpen, "C:\\DATA", 1, 2, {}, {}, 0});
  // Neither this open nor the read after it may use up the strike: the first has the right
  // operation but another path, the second matches in neither. The open of F.EXE at the end still
  // finds it.
  const FileHandle other = files_.Open("C:\\OTHER.EXE", kOpenReadOnly);
  EXPECT_TRUE(files_.critical_log.empty());
  std::uint8_t b[1];
  files_.Read(other, b, nullptr);
  EXPECT_TRUE(files_.critical_log.empty()) << "another operation";
  files_.Close(other);
  EXPECT_EQ(files_.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile);
  EXPECT_EQ(files_.critical_log.size(), 1u);
}

TEST_F(FakeCriticalTest, DosErrorOperationsAndChangeDirectory) {
  files_.ArrangeCriticalError({FileOp::kFind, "", 1, 2, {}, {}, 0});
  SearchRec rec;
  files_.FindFirst("C:\\DATA\\*.*", 0x37, rec);
  EXPECT_EQ(files_.DosError(), 152);
  files_.ArrangeCriticalError({FileOp::kGetAttributes, "", 1, 2, {}, {}, 0});
  EXPECT_EQ(files_.GetAttributes("C:\\DATA\\F.EXE"), 0);
  EXPECT_EQ(files_.DosError(), 152);
  // Find and attribute calls report through DosError, so the two failures above have left IoResult
  // untouched.
  EXPECT_EQ(files_.IoResult(), 0);
  files_.ArrangeCriticalError({FileOp::kChangeDirectory, "", 1, 2, {}, {}, 0});
  files_.ChangeDirectory("C:\\DATA");
  EXPECT_EQ(files_.IoResult(), 152);
  EXPECT_EQ(std::string(files_.GetCurrentDirectory(0).Data(), 3), "C:\\");
}

TEST_F(FakeCriticalTest, WriteProtectedDrive) {
  files_.SetWriteProtected('C', true);
  const std::uint8_t one[1] = {'X'};
  struct Case {
    const char* name;
    std::uint8_t answer;
    std::uint16_t expected_io;
  };
  for (const Case& c : {Case{"fail", 3, 150}, Case{"ignore", 0, 0}}) {
    SCOPED_TRACE(c.name);
    answers_.rest = c.answer;
    answers_.calls = 0;
    const FileHandle f = files_.Open("C:\\DATA\\F.EXE", kOpenReadWrite);
    ASSERT_NE(f, kNoFile) << "opening for writing reads only";
    // An ignored write claims its one byte although nothing reaches the file, as the content check
    // below proves.
    EXPECT_EQ(files_.Write(f, one, nullptr), c.answer == 0 ? 1 : 0);
    files_.Truncate(f);
    files_.SetTimeStamp(f, PackedTime{1, 1});
    files_.Close(f);
    files_.Erase("C:\\DATA\\F.EXE");
    files_.SetAttributes("C:\\DATA\\F.EXE", kAttrReadOnly);
    const FileHandle created = files_.Create("C:\\DATA\\NEW.EXE");
    EXPECT_EQ(created != kNoFile, c.answer == 0);
    // One call each for Write, Truncate, SetTimeStamp, Erase, SetAttributes and Create. Open and
    // Close raise nothing.
    EXPECT_EQ(answers_.calls, 6);
    EXPECT_EQ(files_.IoResult(), c.expected_io);
    EXPECT_EQ(Bytes("C:\\DATA\\F.EXE"), "hello") << "nothing changed";
    EXPECT_EQ(files_.AttributesOf("C:\\DATA\\F.EXE"), kAttrArchive);
    EXPECT_FALSE(files_.Exists("C:\\DATA\\NEW.EXE"));
    // Code 0 is write protection, hence the expected 150 + 0 for Fail. The log is not cleared
    // between the cases, so the second pass checks both.
    for (const auto& e : files_.critical_log) EXPECT_EQ(e.regs.di & 0xFF, 0);
    // An ignored Create hands out a handle with no file behind it. It still counts as open and
    // must be closed for the handle count to reach zero.
    if (created != kNoFile) files_.Close(created);
    EXPECT_EQ(files_.IoResult(), 0);
    EXPECT_EQ(files_.OpenHandleCount(), 0);
  }
  // The drive is still protected here, so the missing call shows that the file is looked up before
  // the write is attempted.
  answers_.calls = 0;
  files_.Erase("C:\\DATA\\NONE.EXE");
  EXPECT_EQ(files_.IoResult(), kErrFileNotFound);
  EXPECT_EQ(answers_.calls, 0) << "a missing file needs no write";
}

TEST_F(FakeCriticalTest, RetryAfterTheDiskIsFreed) {
  files_.SetWriteProtected('C', true);
  answers_.rest = 1;
  // The routine lifts the protection during its first call and then answers Retry, so the repeated
  // erase succeeds after one call. With the protection left on, the retries would go on to the
  // fake's limit.
  answers_.lift_protection = &files_;
  files_.Erase("C:\\DATA\\F.EXE");
  EXPECT_EQ(answers_.calls, 1);
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_FALSE(files_.Exists("C:\\DATA\\F.EXE"));
}

}  // namespace
}  // namespace velk::fake
