// The program from its entry to its end: start-up steps, then the main
// sequence. Never returns; every way out goes through DosSystem::Exit.
#pragma once

#include "console/reporter.h"
#include "platform/platform.h"

namespace velk {

[[noreturn]] void RunProgram(Platform& platform, Reporter& reporter);

}  // namespace velk
