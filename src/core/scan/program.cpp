// The program from its entry to its end.
#include "core/scan/program.h"

#include "core/guards/startup.h"
#include "core/scan/main_sequence.h"

namespace velk {

void RunProgram(Platform& platform, Reporter& reporter,
                const Invocation& invocation) {
  StartUp(platform, reporter);
  MainSequence(platform, reporter, invocation);
  platform.system.Exit(0);
}

}  // namespace velk
