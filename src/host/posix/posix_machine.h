// The host platform as the users run it, built part by part in the order
// of what each needs: the system, the console on it, the gate that asks
// the system's critical-error routine when the console can show it, the
// files behind the gate, the hardware drawing on the console.
#pragma once

#include "host/posix/posix_console.h"
#include "host/posix/posix_critical.h"
#include "host/posix/posix_errors.h"
#include "host/posix/posix_files.h"
#include "host/posix/posix_hardware.h"
#include "host/posix/posix_system.h"

namespace velk::posix {

struct PosixMachine {
  PosixMachine(int argc, char** argv, const ConsoleSettings& settings = {})
      : system(argc, argv, dos_error), console(system, 1, 0, settings) {
    // Whatever ends the program, nothing more is read ahead of the walk.
    system.RegisterExitProc(&DropReadAheadAtExit, &files);
  }
  PosixMachine(const PosixMachine&) = delete;
  PosixMachine& operator=(const PosixMachine&) = delete;

  DosErrorCell dos_error;  // left by the files and by the system's Exec
  PosixSystem system;
  PosixConsole console;  // registers its exit procedure
  // A prompt needs a terminal that can draw it on its bottom row (not a
  // dumb one) and that terminal's keyboard to answer it.
  CriticalGate critical{system,
                        console.TerminalInput() && console.ControlSequences()};
  PosixFiles files{critical, dos_error};
  PosixHardware hardware{&console};
  SharedState shared;

  Platform AsPlatform() {
    Platform platform{files, system, console, hardware, shared};
    GiveFileCapabilities(platform, files);
    return platform;
  }

  static void DropReadAheadAtExit(void* files) {
    static_cast<PosixFiles*>(files)->DropReadAhead();
  }
};

}  // namespace velk::posix
