// velkscan on a POSIX host.
#include "platform/posix/command_line.h"
#include "platform/posix/host_program.h"

int main(int argc, char** argv) {
  return velk::posix::Velkscan(velk::posix::ParseCommandLine(argc, argv));
}
