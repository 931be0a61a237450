// The host platform as the users run it: the four services and the shared
// program state.
#pragma once

#include "platform/posix/posix_console.h"
#include "platform/posix/posix_critical.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_hardware.h"
#include "platform/posix/posix_system.h"

namespace velk::posix {

struct PosixMachine {
  PosixMachine(int argc, char** argv) : system(argc, argv) {
    system.AttachFiles(&files);
    files.AttachCritical(&critical);
    critical.AttachConsole(&console);
  }
  PosixSystem system;
  PosixFiles files;
  PosixConsole console{system};  // registers its exit procedure
  PosixHardware hardware{&console};
  SharedState shared;
  CriticalGate critical{system};  // device errors to the routine

  Platform platform() { return {files, system, console, hardware, shared}; }
};

}  // namespace velk::posix
