// The memory probe: the install checks of the two resident Velkor
// variants, then the generic virus test.
#include "resident/memory_probe.h"

#include "console/coloured_line.h"
#include "console/text_format.h"
#include "resident/generic_test.h"

namespace velk {

namespace {

constexpr int kExitResident = 3;
constexpr int kExitGenericTest = 4;

struct InstallCheck {
  std::uint16_t ax;
  const char* message;
};

constexpr InstallCheck kInstallChecks[] = {
    {0x7BCE, "Velkor.438 is already activ! Please reboot from a clean system disc!"},
    {0x7BCF, "Velkor.666 is already activ! Please reboot from a clean system disc!"},
};

// A resident variant hands the value back unchanged; DOS itself, knowing
// no function 7Bh, changes AL.
bool Answers(Platform& platform, std::uint16_t ax) {
  Registers regs;
  regs.ax = ax;
  platform.system.Intr(0x21, regs);
  return regs.ax == ax;
}

[[noreturn]] void ReportResident(Platform& platform, const char* message) {
  ConsoleIo& console = platform.console;
  console.Write(message);
  console.WriteLine();
  console.Write("\a");
  console.WriteLine();
  platform.system.Exit(kExitResident);
}

}  // namespace

void ProbeMemory(Platform& platform) {
  GenericTestState state;
  ProbeMemory(platform, state);
}

void ProbeMemory(Platform& platform, GenericTestState& state) {
  for (const InstallCheck& check : kInstallChecks) {
    if (Answers(platform, check.ax)) ReportResident(platform, check.message);
  }
  ConsoleIo& console = platform.console;
  console.Write("Generic virus test: ");
  state.skipTestOnFloppyBoot = false;
  const ShortText result = RunGenericTest(platform, state);
  WriteColouredLine(console, result);
  console.WriteLine();
  if (!(UpperCaseText(result) == kTestPassed)) {
    platform.system.Exit(kExitGenericTest);
  }
}

}  // namespace velk
