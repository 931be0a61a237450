// Start-up steps run before the main sequence: processor, console,
// environment, critical-error handler, sharing and open mode.
#pragma once

#include <cstdint>

#include "console/direct_screen.h"
#include "guards/critical_error.h"
#include "platform/platform.h"

namespace velk {

// What the start-up steps leave for the rest of the run.
struct StartUpState {
  bool mousePresent = false;
  std::uint16_t dosVersionNumber = 0;  // major * 100 + minor
  CriticalErrorState critical;
};

// Runs every step in order on the program's own state. Any step may end
// the program with exit code 1.
void StartUp(Platform& platform);
void StartUp(Platform& platform, StartUpState& state);

// The steps, in the order StartUp runs them.
void CheckProcessor(Platform& platform);
void DetectMouse(Platform& platform, StartUpState& state);
void InitEnvironment(Platform& platform, StartUpState& state);
void CheckDosVersion(Platform& platform, StartUpState& state);
void InitMouse(Platform& platform, StartUpState& state);
void InitSharing(Platform& platform);

// DOS function 440Bh: sharing retries and the delay loops between them.
void SetSharingRetry(DosSystem& system, std::uint16_t retries,
                     std::uint16_t delay);

}  // namespace velk
