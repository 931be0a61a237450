// The memory probe.
#include "resident/memory_probe.h"

namespace velk {

void ProbeMemory(Platform&) {}

}  // namespace velk
