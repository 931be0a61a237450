// velkscan on a POSIX host.
#include "console/screen_reporter.h"
#include "platform/posix/posix_diagnostics.h"
#include "platform/posix/posix_machine.h"
#include "scan/program.h"

int main(int argc, char** argv) {
  static velk::posix::PosixMachine machine(argc, argv);
  velk::Platform platform = machine.platform();
  static velk::posix::StandardErrorSink diagnostics;
  static velk::ScreenReporter reporter(machine.console, machine.files.Rules(),
                                       &diagnostics);
  velk::RunProgram(platform, reporter);
}
