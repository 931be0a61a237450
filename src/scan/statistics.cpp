// The statistics report.
#include "scan/statistics.h"

namespace velk {

void PrintStatistics(ConsoleIo&, const ScanCounters&) {}

}  // namespace velk
