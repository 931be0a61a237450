// The files decorator of velkscan-faults: the host's files with the calls
// named in the environment variable VELK_HOST_FAULTS ("read:EIO:1:GAME",
// see ParseHostFaults) failing as a failing device makes them fail.
#pragma once

#include "core/platform/platform.h"
#include "host/posix/posix_machine.h"

namespace velk::testing {

// A FilesDecorator of the host program. A value that does not parse ends
// the program with status 2.
Platform FilesWithEnvironmentFaults(posix::PosixMachine& machine);

}  // namespace velk::testing
