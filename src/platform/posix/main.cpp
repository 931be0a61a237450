// velkscan on a POSIX host.
#include "console/screen_reporter.h"
#include "platform/containers/host_examiner.h"
#include "platform/posix/long_option.h"
#include "platform/posix/posix_diagnostics.h"
#include "platform/posix/posix_machine.h"
#include "scan/program.h"

int main(int argc, char** argv) {
  const bool archives = velk::posix::TakeLongOption(argc, argv, "--archives");
  static velk::posix::PosixMachine machine(argc, argv);
  velk::Platform platform = machine.platform();
  static velk::containers::HostExaminer examiner(machine.files);
  if (archives) platform.containers = &examiner;
  static velk::posix::StandardErrorSink diagnostics;
  static velk::ScreenReporter reporter(machine.console, machine.files.Rules(),
                                       &diagnostics);
  velk::RunProgram(platform, reporter);
}
