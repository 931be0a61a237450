// The program from its entry to its end.
#include "scan/program.h"

#include "guards/startup.h"
#include "scan/main_sequence.h"

namespace velk {

void RunProgram(Platform& platform) {
  StartUp(platform);
  MainSequence(platform);
  platform.system.Exit(0);
}

}  // namespace velk
