// The directory walk and its per-file loop.
#include "scan/directory_walk.h"

namespace velk {

void ScanDirectory(Platform&, const PathText&, const ScanOptions&,
                   ScanCounters&) {}

}  // namespace velk
