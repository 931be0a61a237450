// The directory walk and its per-file loop.
#pragma once

#include "platform/platform.h"
#include "scan/scan_counters.h"
#include "scan/scan_options.h"

namespace velk {

// Walks the tree below `root`, which is already the current directory.
void ScanDirectory(Platform& platform, const PathText& root,
                   const ScanOptions& options, ScanCounters& counters);

}  // namespace velk
