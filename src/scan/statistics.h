// The statistics report that closes every scan, whether the walk ran to
// its end or a key stopped it.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/scan_counters.h"

namespace velk {

// The megabyte figure of the report: whole megabytes plus one, so it is
// never 0 (0 to 1,048,575 bytes give 1).
[[nodiscard]] std::int64_t MegabyteFigure(std::int64_t bytes);

void PrintStatistics(ConsoleIo& console, const ScanCounters& counters);

}  // namespace velk
