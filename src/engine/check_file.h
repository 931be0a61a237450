// The per-file infection check, repair, and wipe-and-erase.
#pragma once

#include "platform/platform.h"
#include "platform/scan_counters.h"

namespace velk {

// The DetectionText of the file: empty, or "Velkor." and the variant
// length, with " removed!" or " unknown variant!" in a removal run.
ShortText CheckFile(Platform& platform, const PathText& path, bool remove,
                    ScanCounters& counters);

void WipeAndDelete(Platform& platform, const PathText& path);

}  // namespace velk
