// The main sequence.
#include "scan/main_sequence.h"

namespace velk {

void MainSequence(Platform& platform) { (void)platform; }

}  // namespace velk
