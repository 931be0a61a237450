// The program from its entry to its end: start-up steps, then the main
// sequence. Never returns; every way out goes through DosSystem::Exit.
#pragma once

#include "core/console/reporter.h"
#include "core/platform/platform.h"
#include "core/scan/invocation.h"

namespace velk {

// `invocation`: the command line, read by the platform's rule.
[[noreturn]] void RunProgram(Platform& platform, Reporter& reporter,
                             const Invocation& invocation);

}  // namespace velk
