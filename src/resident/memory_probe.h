// The check for active infectors before any file of the scan is opened.
#pragma once

#include "platform/platform.h"

namespace velk {

// Returns only when no active virus was found; otherwise ends the program
// with exit code 3 or 4.
void ProbeMemory(Platform& platform);

}  // namespace velk
