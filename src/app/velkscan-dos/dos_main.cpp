// VELKSCAN.EXE: the entry after the start-up file, and the interrupt 24h
// entry's way into the platform.
#include "core/console/screen_reporter.h"
#include "core/guards/run_error.h"
#include "core/platform/assert.h"
#include "core/scan/invocation.h"
#include "core/scan/program.h"
#include "host/dos/dos_machine.h"

namespace {

// The one machine of the run; the interrupt entries reach it here.
velk::dos::DosMachine* machine = nullptr;

struct RunParts {
  velk::DosSystem* system;
  velk::Reporter* reporter;
};

// A failed assertion ends the program as a run-time error does: the exit
// procedures put the vectors back, then the error line.
[[noreturn]] void EndAtAssertion(void* context, const char* /*place*/,
                                 const char* /*condition*/) {
  const auto* parts = static_cast<const RunParts*>(context);
  velk::EndWithRunError(*parts->system, *parts->reporter,
                        velk::kRunErrorAssertion);
}

}  // namespace

extern "C" std::uint8_t VelkCriticalEntry(const velk::Registers* regs) {
  return machine->system.CriticalError(*regs);
}

extern "C" [[noreturn]] void VelkDosMain() {
  static velk::dos::DosMachine dos_machine;
  machine = &dos_machine;
  dos_machine.Start();
  velk::Platform platform = dos_machine.AsPlatform();
  // DOS has no stream beside the screen: no diagnostics sink.
  static velk::ScreenReporter reporter(dos_machine.console,
                                       dos_machine.files.Rules());
  // The command tail, read once by the DOS rule.
  static velk::DosCommandLine command_line(dos_machine.system);
  static RunParts parts{&dos_machine.system, &reporter};
  velk::SetAssertionEnd(&EndAtAssertion, &parts);
  velk::RunProgram(platform, reporter, command_line.AsInvocation());
}
