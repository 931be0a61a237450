// The main sequence: banner, then the usage screen or the scan of every
// path of the command line, then the exit code.
#pragma once

#include <cstdint>

#include "core/console/reporter.h"
#include "core/platform/platform.h"
#include "core/platform/scan_options.h"
#include "core/scan/invocation.h"

namespace velk {

class MainSequenceProbe;  // tests/support

// Writes the banner and runs the usage screen or the scan; ends the
// program. The memory check runs once, then each path gets its title and
// its walk, and one statistics report closes the run. A path that cannot
// be entered ends the run (exit code 3) when it is the only one; one of
// several is named by the FATAL ERROR line, the others are scanned, and
// the run ends with exit code 3 after the statistics. A walk stopped by a
// key ends the scan of every path.
[[noreturn]] void MainSequence(Platform& platform, Reporter& reporter,
                               const Invocation& invocation);

// Told just before the walk: `floppy` of drive A: (0) or B: (1), `disk` of
// any other drive. The program tells nobody; the tests listen through
// MainSequenceProbe.
struct ScanHooks {
  void (*floppy)(std::int16_t drive_index) = nullptr;
  void (*disk)() = nullptr;

 private:
  friend class MainSequenceProbe;
  [[noreturn]] static void MainSequence(Platform& platform, Reporter& reporter,
                                        const Invocation& invocation,
                                        const ScanHooks& hooks);
};

}  // namespace velk
