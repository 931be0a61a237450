// The DOS platform as VELKSCAN.EXE runs it: the four services and the
// shared program state.
#pragma once

#include "host/dos/dos_console.h"
#include "host/dos/dos_files.h"
#include "host/dos/dos_hardware.h"
#include "host/dos/dos_system.h"

namespace velk::dos {

struct DosMachine {
  DosFileServices files;
  DosSystemServices system{files};
  DosConsole console;
  DosHardware hardware;
  SharedState shared;

  void Start() {
    system.Start();
    console.Start();
  }
  Platform AsPlatform() { return {files, system, console, hardware, shared}; }
};

}  // namespace velk::dos
