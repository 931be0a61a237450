// A program end on the fake machine is a real one: the program's frames are
// abandoned, never unwound; DOS closes the program's handles and takes its
// memory back; control comes back to the test with the exit code.
#include "fake/fake_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

struct Destroyed {
  int* count;
  ~Destroyed() { ++*count; }
};

TEST(FakeProgramTest, AnEndAbandonsTheFramesAndAReturnUnwindsThem) {
  FakeMachine machine;
  int destroyed = 0;
  bool after_exit = false;
  const int before = AbandonedProgramCount();
  const int code = machine.Run([&](Platform& p) {
    const Destroyed outer{&destroyed};
    [&] {
      const Destroyed inner{&destroyed};
      const std::string heap(100, 'x');  // kept reachable, not leaked
      p.system.Exit(3);
    }();
    after_exit = true;
  });
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(after_exit);
  EXPECT_EQ(destroyed, 0) << "a destructor of the program's frames ran";
  EXPECT_EQ(AbandonedProgramCount(), before + 1);

  EXPECT_EQ(machine.Run([&](Platform&) { const Destroyed d{&destroyed}; }), -1)
      << "a body that returns";
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(AbandonedProgramCount(), before + 1) << "its stack is used again";
}

TEST(FakeProgramTest, TheEndClosesTheHandlesAndGivesTheMemoryBack) {
  FakeMachine machine;
  machine.files.AddFile("C:\\KEPT.EXE", "abc");
  machine.system.date = {2001, 2, 3};
  const int code = machine.Run([&](Platform& p) {
    (void)p.files.Open("C:\\KEPT.EXE", kOpenReadOnly);
    const FileHandle written = p.files.Create("C:\\NEW.EXE");
    const std::uint8_t byte[1] = {7};
    p.files.Write(written, byte, nullptr);
    (void)p.system.TakeBlock(5001);
    p.system.Exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(machine.files.OpenHandleCount(), 0);
  EXPECT_EQ(machine.files.FileBytes("C:\\NEW.EXE"),
            std::vector<std::uint8_t>{7});
  EXPECT_EQ(UnpackTime(machine.files.StampOf("C:\\NEW.EXE")).year, 2001)
      << "a written file gets its directory entry as at a close";
  EXPECT_EQ(machine.system.OutstandingBlocks(), 0);
  EXPECT_EQ(machine.system.blocks_held_at_end, 1);
}

TEST(FakeProgramTest, ProgramsNestAndEachEndsItsOwn) {
  FakeMachine outer_machine;
  FakeMachine inner_machine;
  std::vector<int> seen;
  const int code = outer_machine.Run([&](Platform& outer) {
    seen.push_back(inner_machine.Run([](Platform& p) { p.system.Exit(7); }));
    seen.push_back(inner_machine.Run([](Platform&) {}));
    outer.system.Exit(8);
  });
  EXPECT_EQ(code, 8);
  EXPECT_EQ(seen, (std::vector<int>{7, -1}));
}

TEST(FakeProgramTest, AnExceptionLeavesTheBodyAsItWould) {
  FakeMachine machine;
  EXPECT_THROW(machine.Run([](Platform&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(machine.Run([](Platform& p) { p.system.Exit(1); }), 1);
}

TEST(FakeProgramTest, AnEndOutsideRunFailsTheTest) {
  FakeMachine machine;
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(machine.system.Exit(2), ProgramExit),
                          "outside FakeMachine::Run");
}

// Many programs in one test binary: each end keeps its stack, and every
// stack is mapped lazily, so hundreds cost only what they touched.
TEST(FakeProgramTest, ManyEndsInOneProcess) {
  FakeMachine machine;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(machine.Run([i](Platform& p) { p.system.Exit(i % 256); }),
              i % 256);
  }
}

}  // namespace
}  // namespace velk::fake
