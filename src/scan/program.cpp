// The program from its entry to its end.
#include "scan/program.h"

#include "guards/startup.h"
#include "scan/main_sequence.h"

namespace velk {

void RunProgram(Platform& platform, Reporter& reporter,
                const ScanOptions& preset) {
  StartUp(platform, reporter);
  MainSequence(platform, reporter, {FloppyScanHook, DiskScanHook}, preset);
  platform.system.Exit(0);
}

}  // namespace velk
