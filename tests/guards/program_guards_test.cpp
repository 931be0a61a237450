// The whole program on the fake machine with the guards in place: a
// device error in the middle of a scan is put to the user, and the scan
// goes on or ends as the key says.
#include <gtest/gtest.h>

#include <string>

#include "core/scan/program.h"
#include "guards/screen_spy.h"
#include "sample_builder.h"

namespace velk::fake {
namespace {

class ProgramGuardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.files.AddDrive('A');
    machine_.files.AddFile("A:\\GAME.EXE", std::string(1000, 'x'));
    machine_.system.params = {"A:\\"};
  }

  int Run() {
    return spied_.Run([&](Platform& p) {
      const DosCommandLine line(p.system);
      RunProgram(p, machine_.reporter, line.AsInvocation());
    });
  }

  bool Wrote(const std::string& text) const {
    return machine_.console.transcript.find(text) != std::string::npos;
  }

  SpiedMachine spied_;
  FakeMachine& machine_ = spied_.machine;
};

TEST_F(ProgramGuardsTest, NotReadyDuringTheScanIsAnsweredByKey) {
  const struct {
    char key;
    int exit_code;
    bool finished;
  } cases[] = {{'Y', 0, true}, {'N', 0, true}, {'Q', 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SetUp();
    machine_.console.transcript.clear();
    spied_.spy.shots.clear();
    machine_.files.ArrangeCriticalError(
        {FileOp::kRead, "A:\\GAME.EXE", 1, 2, {}, {}, 0});
    machine_.console.PressKey(c.key);
    EXPECT_EQ(Run(), c.exit_code);
    ASSERT_EQ(spied_.spy.shots.size(), 1u);
    EXPECT_EQ(spied_.spy.shots[0].rows[24].substr(0, 43),
              "Error: Laufwerk A ist nicht betriebsbereit!");
    EXPECT_EQ(Wrote("1 files checked."), c.finished);
    EXPECT_FALSE(machine_.system.HasCriticalErrorRoutine());
    // The open mode lives in the program's memory: after Q ends the
    // program in the middle of a check, nothing is left to put back.
    if (c.finished) {
      EXPECT_EQ(machine_.shared.DefaultOpenMode, 0x80);
    }
    EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
  }
}

// Q at a device error in the middle of a repair ends the program there, as
// DOS does: no destructor runs. What the repair lifted (the read-only
// attribute) must be put back all the same, by the program's way out.
TEST_F(ProgramGuardsTest, QDuringARepairPutsTheReadOnlyAttributeBack) {
  const samples::Bytes infected =
      samples::InfectMz(samples::CleanMz(2000), 438);
  const std::uint8_t attributes = kAttrReadOnly | kAttrArchive;
  machine_.files.AddFile("A:\\GAME.EXE", infected, attributes);
  machine_.system.params = {"A:\\", "-r"};
  machine_.files.ArrangeCriticalError(
      {FileOp::kWrite, "A:\\GAME.EXE", -1, 2, {}, {}, 0});
  machine_.console.PressKey('Q');
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(spied_.spy.shots.size(), 1u);
  EXPECT_EQ(machine_.files.FileBytes("A:\\GAME.EXE"), infected);
  EXPECT_EQ(machine_.files.AttributesOf("A:\\GAME.EXE"), attributes);
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace velk::fake
