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
  std::uint8_t rest = 3;
  int calls = 0;
  FakeFiles* lift_protection = nullptr;  // unprotects C: at the first call

  static std::uint8_t Routine(void* context, const Registers&) {
    auto* self = static_cast<Answers*>(context);
    ++self->calls;
    if (self->lift_protection != nullptr) {
      self->lift_protection->SetWriteProtected('C', false);
    }
    if (self->queue.empty()) return self->rest;
    const std::uint8_t answer = self->queue.front();
    self->queue.pop_front();
    return answer;
  }
};

class FakeCriticalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files.AddFile("C:\\DATA\\F.EXE", "hello");
    machine.system.SetCriticalErrorRoutine(&Answers::Routine, &answers);
  }

  std::string Bytes(const std::string& path) {
    const auto b = files.FileBytes(path);
    return {b.begin(), b.end()};
  }

  FakeMachine machine;
  FakeFiles& files = machine.files;
  Answers answers;
};

TEST_F(FakeCriticalTest, RegistersDescribeTheError) {
  files.AddDrive('A');
  files.AddFile("A:\\X", "x");
  files.ArrangeCriticalError({FileOp::kOpen, "A:", 1, 2, {}, {}, 0});
  answers.queue = {0};
  const FileHandle f = files.Open("A:\\X", kOpenReadOnly);
  ASSERT_EQ(files.critical_log.size(), 1u);
  const RaisedCriticalError& e = files.critical_log[0];
  EXPECT_EQ(e.op, FileOp::kOpen);
  EXPECT_EQ(e.path, "A:\\X");
  EXPECT_EQ(e.regs.ah(), 0x3E) << "disk error, fail/retry/ignore allowed";
  EXPECT_EQ(e.regs.al(), 0) << "drive A:";
  EXPECT_EQ(e.regs.di & 0xFF, 2) << "not ready";
  std::uint8_t low = 0xAA, high = 0xAA;
  ASSERT_TRUE(machine.system.DeviceHeaderByte(
      {e.regs.bp, static_cast<std::uint16_t>(e.regs.si + 4)}, low));
  ASSERT_TRUE(machine.system.DeviceHeaderByte(
      {e.regs.bp, static_cast<std::uint16_t>(e.regs.si + 5)}, high));
  EXPECT_EQ(low | (high << 8), 0) << "a block device";
  EXPECT_NE(f, kNoFile) << "ignored: the open goes on";
  EXPECT_EQ(files.IoResult(), 0);
}

TEST_F(FakeCriticalTest, CharacterDeviceHeader) {
  CriticalFault fault;
  fault.op = FileOp::kWrite;
  fault.error = 9;
  fault.flags = 0x80 | 0x08;
  fault.device_attribute = 0x8000;
  files.ArrangeCriticalError(fault);
  const FileHandle f = files.Open("C:\\DATA\\F.EXE", kOpenReadWrite);
  const std::uint8_t one[1] = {'X'};
  files.Write(f, one, nullptr);
  ASSERT_EQ(files.critical_log.size(), 1u);
  const Registers& r = files.critical_log[0].regs;
  EXPECT_EQ(r.ah(), 0x88);
  std::uint8_t high = 0;
  ASSERT_TRUE(machine.system.DeviceHeaderByte(
      {r.bp, static_cast<std::uint16_t>(r.si + 5)}, high));
  EXPECT_EQ(high, 0x80);
  EXPECT_EQ(files.IoResult(), 150 + 9);
  files.Close(f);
}

TEST_F(FakeCriticalTest, Answers) {
  struct Case {
    const char* name;
    int times;
    std::deque<std::uint8_t> answers;
    std::uint8_t rest;
    int expected_calls;
    std::uint16_t expected_io;
    std::string expected_read;
  };
  const std::vector<Case> cases = {
      {"ignore", 1, {0}, 3, 1, 0, "hello"},
      {"retry until the fault is gone", 2, {1, 1}, 3, 2, 0, "hello"},
      {"retry then fail", 5, {1, 1}, 3, 3, 152, ""},
      {"fail", 1, {}, 3, 1, 152, ""},
      {"lasting fault, routine keeps retrying", -1, {}, 1, 1000, 152, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.ClearCriticalErrors();
    files.critical_log.clear();
    answers.queue = c.answers;
    answers.rest = c.rest;
    answers.calls = 0;
    const FileHandle f = files.Open("C:\\DATA\\F.EXE", kOpenReadOnly);
    ASSERT_NE(f, kNoFile);
    files.ArrangeCriticalError(
        {FileOp::kRead, "C:\\DATA", c.times, 2, {}, {}, 0});
    std::uint8_t buffer[5] = {};
    std::uint16_t moved = 0;
    files.Read(f, buffer, &moved);
    EXPECT_EQ(answers.calls, c.expected_calls);
    EXPECT_EQ(files.IoResult(), c.expected_io);
    EXPECT_EQ(std::string(buffer, buffer + moved), c.expected_read);
    files.ClearCriticalErrors();
    files.Close(f);
    EXPECT_EQ(files.IoResult(), 0);
  }
}

TEST_F(FakeCriticalTest, AnswersTheFlagsForbidBecomeFail) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint8_t answer;
  };
  for (const Case& c : {Case{"ignore not allowed", 0x18, 0},
                        Case{"retry not allowed", 0x28, 1}}) {
    SCOPED_TRACE(c.name);
    CriticalFault fault;
    fault.op = FileOp::kOpen;
    fault.flags = c.flags;
    files.ArrangeCriticalError(fault);
    answers.queue = {c.answer};
    EXPECT_EQ(files.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile);
    EXPECT_EQ(files.IoResult(), 152);
  }
}

TEST_F(FakeCriticalTest, NoRoutineMeansFail) {
  machine.system.SetCriticalErrorRoutine(nullptr, nullptr);
  files.ArrangeCriticalError({FileOp::kAny, "", 1, 2, {}, {}, 0});
  EXPECT_EQ(files.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile);
  EXPECT_EQ(files.IoResult(), 152);
  EXPECT_EQ(files.critical_log.size(), 1u);
  EXPECT_NE(files.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile)
      << "the count ran out";
}

TEST_F(FakeCriticalTest, FaultsHitOnlyTheirOperationAndPath) {
  files.AddFile("C:\\OTHER.EXE", "x");
  files.ArrangeCriticalError({FileOp::kOpen, "C:\\DATA", 1, 2, {}, {}, 0});
  const FileHandle other = files.Open("C:\\OTHER.EXE", kOpenReadOnly);
  EXPECT_TRUE(files.critical_log.empty());
  std::uint8_t b[1];
  files.Read(other, b, nullptr);
  EXPECT_TRUE(files.critical_log.empty()) << "another operation";
  files.Close(other);
  EXPECT_EQ(files.Open("C:\\DATA\\F.EXE", kOpenReadOnly), kNoFile);
  EXPECT_EQ(files.critical_log.size(), 1u);
}

TEST_F(FakeCriticalTest, DosErrorOperationsAndChangeDirectory) {
  files.ArrangeCriticalError({FileOp::kFind, "", 1, 2, {}, {}, 0});
  SearchRec rec;
  files.FindFirst("C:\\DATA\\*.*", 0x37, rec);
  EXPECT_EQ(files.DosError(), 152);
  files.ArrangeCriticalError({FileOp::kGetAttributes, "", 1, 2, {}, {}, 0});
  EXPECT_EQ(files.GetAttributes("C:\\DATA\\F.EXE"), 0);
  EXPECT_EQ(files.DosError(), 152);
  EXPECT_EQ(files.IoResult(), 0);
  files.ArrangeCriticalError({FileOp::kChangeDirectory, "", 1, 2, {}, {}, 0});
  files.ChangeDirectory("C:\\DATA");
  EXPECT_EQ(files.IoResult(), 152);
  EXPECT_EQ(std::string(files.GetCurrentDirectory(0).Data(), 3), "C:\\");
}

TEST_F(FakeCriticalTest, WriteProtectedDrive) {
  files.SetWriteProtected('C', true);
  const std::uint8_t one[1] = {'X'};
  struct Case {
    const char* name;
    std::uint8_t answer;
    std::uint16_t expected_io;
  };
  for (const Case& c : {Case{"fail", 3, 150}, Case{"ignore", 0, 0}}) {
    SCOPED_TRACE(c.name);
    answers.rest = c.answer;
    answers.calls = 0;
    const FileHandle f = files.Open("C:\\DATA\\F.EXE", kOpenReadWrite);
    ASSERT_NE(f, kNoFile) << "opening for writing reads only";
    EXPECT_EQ(files.Write(f, one, nullptr), c.answer == 0 ? 1 : 0);
    files.Truncate(f);
    files.SetTimeStamp(f, PackedTime{1, 1});
    files.Close(f);
    files.Erase("C:\\DATA\\F.EXE");
    files.SetAttributes("C:\\DATA\\F.EXE", kAttrReadOnly);
    const FileHandle created = files.Create("C:\\DATA\\NEW.EXE");
    EXPECT_EQ(created != kNoFile, c.answer == 0);
    EXPECT_EQ(answers.calls, 6);
    EXPECT_EQ(files.IoResult(), c.expected_io);
    EXPECT_EQ(Bytes("C:\\DATA\\F.EXE"), "hello") << "nothing changed";
    EXPECT_EQ(files.AttributesOf("C:\\DATA\\F.EXE"), kAttrArchive);
    EXPECT_FALSE(files.Exists("C:\\DATA\\NEW.EXE"));
    for (const auto& e : files.critical_log) EXPECT_EQ(e.regs.di & 0xFF, 0);
    if (created != kNoFile) files.Close(created);
    EXPECT_EQ(files.IoResult(), 0);
    EXPECT_EQ(files.OpenHandleCount(), 0);
  }
  answers.calls = 0;
  files.Erase("C:\\DATA\\NONE.EXE");
  EXPECT_EQ(files.IoResult(), kErrFileNotFound);
  EXPECT_EQ(answers.calls, 0) << "a missing file needs no write";
}

TEST_F(FakeCriticalTest, RetryAfterTheDiskIsFreed) {
  files.SetWriteProtected('C', true);
  answers.rest = 1;
  answers.lift_protection = &files;
  files.Erase("C:\\DATA\\F.EXE");
  EXPECT_EQ(answers.calls, 1);
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_FALSE(files.Exists("C:\\DATA\\F.EXE"));
}

}  // namespace
}  // namespace velk::fake
