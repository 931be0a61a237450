// The main sequence: banner, usage screen or one scan, exit code.
#pragma once

#include "platform/platform.h"

namespace velk {

void MainSequence(Platform& platform);

}  // namespace velk
