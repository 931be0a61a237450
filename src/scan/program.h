// The program from its entry to its end: start-up steps, then the main
// sequence. Never returns; every way out goes through DosSystem::Exit.
#pragma once

#include "console/reporter.h"
#include "platform/platform.h"
#include "platform/scan_options.h"

namespace velk {

// `preset`: switches that are on whatever the command line says (the
// host's long options); none on DOS.
[[noreturn]] void RunProgram(Platform& platform, Reporter& reporter,
                             const ScanOptions& preset = {});

}  // namespace velk
