// The check for active infectors before any file of the scan is opened.
#pragma once

#include "core/console/reporter.h"
#include "core/platform/platform.h"

namespace velk {

struct GenericTestState;

// Returns only when no active virus was found; otherwise ends the program
// with exit code 3 (a resident Velkor variant answered its install check)
// or 4 (the generic virus test found an infector).
void ProbeMemory(Platform& platform, Reporter& reporter);

// The same with the generic test's state held by the caller; the floppy
// boot switch is turned off before the test.
void ProbeMemory(Platform& platform, Reporter& reporter,
                 GenericTestState& state);

}  // namespace velk
