// velkscan-faults: the real program, its host files wrapped so that the
// calls named in the environment variable VELK_HOST_FAULTS
// ("read:EIO:1:GAME", see ParseHostFaults) fail as a failing device makes
// them fail, or meet a signal. Only the tests use it; the program users run
// holds no such switch.
#include <cstdio>
#include <cstdlib>

#include "app/velkscan/command_line.h"
#include "app/velkscan/posix_diagnostics.h"
#include "core/console/screen_reporter.h"
#include "core/scan/program.h"
#include "host/posix/posix_machine.h"
#include "support/faulty_files.h"
#include "support/host_faults.h"

int main(int argc, char** argv) {
  static velk::posix::PosixMachine machine(argc, argv);
  std::vector<velk::testing::HostFault> faults;
  if (const char* faults_text = std::getenv("VELK_HOST_FAULTS")) {
    auto parsed = velk::testing::ParseHostFaults(faults_text);
    if (!parsed) {
      std::fprintf(stderr, "velkscan-faults: bad VELK_HOST_FAULTS\n");
      return 2;
    }
    faults = std::move(*parsed);
  }
  // The program ends through the host's exit, never by returning.
  static velk::testing::FaultyFiles files(machine.files, machine.system,
                                          machine.critical.CanPrompt(),
                                          std::move(faults));
  velk::Platform platform = files.InPlatform(machine.AsPlatform());
  static velk::posix::StandardErrorSink diagnostics;
  static velk::ScreenReporter reporter(machine.console, files.Rules(),
                                       &diagnostics);
  static velk::posix::CommandLine line =
      velk::posix::ParseCommandLine(argc, argv);
  static velk::posix::CoreInvocation invocation(line, &diagnostics);
  velk::RunProgram(platform, reporter, invocation.Get());
}
