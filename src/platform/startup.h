// Start-up steps run before the main sequence: processor, console,
// environment, critical-error handler, sharing and open mode.
#pragma once

#include "platform/platform.h"

namespace velk {

// Any step may end the program with exit code 1.
void StartUp(Platform& platform);

}  // namespace velk
