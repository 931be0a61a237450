// The end of a program by a run-time error.
#include "core/guards/run_error.h"

namespace velk {

void EndWithRunError(DosSystem& system, Reporter& reporter,
                     std::uint16_t code) {
  system.RunExitProcs();
  reporter.RunError(code, system.FailureAddress());
  system.Exit(code);
}

}  // namespace velk
