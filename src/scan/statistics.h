// The statistics report that closes every scan.
#pragma once

#include "platform/platform.h"
#include "scan/scan_counters.h"

namespace velk {

void PrintStatistics(ConsoleIo& console, const ScanCounters& counters);

}  // namespace velk
