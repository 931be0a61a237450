// velkscan on a POSIX host.
#include "app/velkscan/host_program.h"
#include "host/posix/posix_assert.h"

int main(int argc, char** argv) {
  velk::posix::InstallAssertionEnd();
  return velk::posix::Velkscan(argc, argv);
}
