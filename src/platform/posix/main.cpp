// velkscan on a POSIX host.
#include "platform/posix/posix_machine.h"
#include "scan/program.h"

int main(int argc, char** argv) {
  static velk::posix::PosixMachine machine(argc, argv);
  velk::Platform platform = machine.platform();
  velk::RunProgram(platform);
}
