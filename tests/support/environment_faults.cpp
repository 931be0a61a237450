// The faults of VELK_HOST_FAULTS over the host's files.
#include "support/environment_faults.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "support/faulty_files.h"
#include "support/host_faults.h"

namespace velk::testing {

Platform FilesWithEnvironmentFaults(posix::PosixMachine& machine) {
  std::vector<HostFault> faults;
  if (const char* faults_text = std::getenv("VELK_HOST_FAULTS")) {
    auto parsed = ParseHostFaults(faults_text);
    if (!parsed) {
      std::fprintf(stderr, "velkscan-faults: bad VELK_HOST_FAULTS\n");
      std::exit(2);
    }
    faults = std::move(*parsed);
  }
  // The program ends through the host's exit, never by returning.
  static FaultyFiles files(machine.files, machine.system,
                           machine.critical.CanPrompt(), std::move(faults));
  return files.InPlatform(machine.AsPlatform());
}

}  // namespace velk::testing
