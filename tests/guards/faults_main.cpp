// velkscan-faults: velkscan with its host files wrapped in the faults of
// VELK_HOST_FAULTS ("read:EIO:1:GAME", see ParseHostFaults). Only the
// tests use it; the program users run holds no such switch.
#include "app/velkscan/host_program.h"
#include "support/environment_faults.h"

int main(int argc, char** argv) {
  return velk::posix::Velkscan(argc, argv,
                               velk::testing::FilesWithEnvironmentFaults);
}
