// velkscan-faults: the real program, but the host calls named in the
// environment variable VELK_HOST_FAULTS ("read:EIO:1:GAME", see
// ParseHostFaults) fail as a failing device would make them. Only the
// tests use it; the program users run reads no such variable.
#include <cstdio>
#include <cstdlib>

#include "console/screen_reporter.h"
#include "platform/posix/posix_machine.h"
#include "scan/program.h"

int main(int argc, char** argv) {
  static velk::posix::PosixMachine machine(argc, argv);
  if (const char* faults_text = std::getenv("VELK_HOST_FAULTS")) {
    const auto faults = velk::posix::ParseHostFaults(faults_text);
    if (!faults) {
      std::fprintf(stderr, "velkscan-faults: bad VELK_HOST_FAULTS\n");
      return 2;
    }
    for (const auto& fault : *faults) machine.critical.InjectFault(fault);
  }
  velk::Platform platform = machine.platform();
  static velk::ScreenReporter reporter(machine.console, machine.files.Rules());
  velk::RunProgram(platform, reporter);
}
