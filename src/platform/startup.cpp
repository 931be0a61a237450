// Start-up steps.
#include "platform/startup.h"

namespace velk {

void StartUp(Platform& platform) { (void)platform; }

}  // namespace velk
