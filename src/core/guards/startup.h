// Start-up steps run before the main sequence: processor, console,
// environment, critical-error handler, sharing and open mode.
#pragma once

#include <cstdint>

#include "core/console/direct_screen.h"
#include "core/console/reporter.h"
#include "core/guards/critical_error.h"
#include "core/platform/platform.h"

namespace velk {

// What a Ctrl-Break needs: it is reported, then the program ends.
struct BreakReport {
  DosSystem* system = nullptr;
  Reporter* reporter = nullptr;
};

// What the start-up steps leave for the rest of the run.
struct StartUpState {
  bool MousePresent = false;
  std::uint16_t DosVersionNumber = 0;  // major * 100 + minor
  CriticalErrorState critical;
  BreakReport break_report;
};

// Runs every step in order on the program's own state. Any step may end
// the program with exit code 1.
void StartUp(Platform& platform, Reporter& reporter);
void StartUp(Platform& platform, Reporter& reporter, StartUpState& state);

// The steps, in the order StartUp runs them.
void CheckProcessor(Platform& platform, Reporter& reporter);
// The console's Ctrl-Break: "^C" through the reporter, then exit code 255.
void InstallBreakReport(DosSystem& system, ConsoleIo& console,
                        Reporter& reporter, BreakReport& report);
void DetectMouse(Platform& platform, StartUpState& state);
void InitEnvironment(Platform& platform, Reporter& reporter,
                     StartUpState& state);
void CheckDosVersion(Platform& platform, Reporter& reporter,
                     StartUpState& state);
void InitMouse(Platform& platform, StartUpState& state);
void InitSharing(Platform& platform);

// DOS function 440Bh: sharing retries and the delay loops between them.
void SetSharingRetry(DosSystem& system, std::uint16_t retries,
                     std::uint16_t delay);

}  // namespace velk
