// The main sequence: banner, then the usage screen or one scan, then the
// exit code.
#pragma once

#include <cstdint>

#include "console/reporter.h"
#include "platform/platform.h"
#include "platform/scan_options.h"

namespace velk {

// Called just before the walk: FloppyScanHook for drive A: (0) or B: (1),
// DiskScanHook for any other drive. Both do nothing; tests replace them to
// see that they are called.
struct ScanHooks {
  void (*floppy)(std::int16_t drive_index);
  void (*disk)();
};

void FloppyScanHook(std::int16_t drive_index);
void DiskScanHook();

// The switches of parameters 2 and 3, each known by its second character.
ScanOptions ReadSwitches(const DosSystem& system);

// Switches that are on whatever parameters 2 and 3 say: the host's long
// options (--repair, --delete, --all-files). None on DOS.
ScanOptions WithPreset(ScanOptions options, const ScanOptions& preset);

// Writes the banner and runs the usage screen or the scan; ends the program.
[[noreturn]] void MainSequence(Platform& platform, Reporter& reporter,
                               const ScanHooks& hooks = {FloppyScanHook,
                                                         DiskScanHook},
                               const ScanOptions& preset = {});

}  // namespace velk
