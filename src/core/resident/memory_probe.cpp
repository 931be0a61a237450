// The memory probe: the install checks of the two resident Velkor
// variants, then the generic virus test.
#include "core/resident/memory_probe.h"

#include "core/console/text_format.h"
#include "core/resident/generic_check.h"

namespace velk {

namespace {

constexpr int kExitResident = 3;
constexpr int kExitGenericTest = 4;

// The install-check calls of the two variants that stay resident, and the
// variant that answers each.
struct InstallCheck {
  std::uint16_t ax;
  std::uint16_t variant_length;
};

constexpr InstallCheck kInstallChecks[] = {
    {0x7BCE, 438},
    {0x7BCF, 666},
};

// A resident variant hands the value back unchanged; DOS itself, knowing
// no function 7Bh, changes AL.
bool Answers(Platform& platform, std::uint16_t ax) {
  Registers regs;
  regs.ax = ax;
  platform.system.Intr(0x21, regs);
  return regs.ax == ax;
}

}  // namespace

void ProbeMemory(Platform& platform, Reporter& reporter) {
  GenericTestState state;
  ProbeMemory(platform, reporter, state);
}

void ProbeMemory(Platform& platform, Reporter& reporter,
                 GenericTestState& state) {
  for (const InstallCheck& check : kInstallChecks) {
    if (!Answers(platform, check.ax)) continue;
    reporter.ResidentVariant(check.variant_length);
    platform.system.Exit(kExitResident);
  }
  reporter.GenericTestBegins();
  state.SkipTestOnFloppyBoot = false;
  const ShortText result = RunGenericTest(platform, state);
  reporter.GenericTestResult(result);
  if (!(UpperCaseText(result) == kTestPassed)) {
    platform.system.Exit(kExitGenericTest);
  }
}

}  // namespace velk
