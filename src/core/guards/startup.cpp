// Start-up steps: the processor and DOS version tests, the mouse driver's
// reset and limits, the own path, the critical-error handler, the sharing
// retries and the default open mode.
#include "core/guards/startup.h"

namespace velk {
namespace {

// Flags bits 12-15 read as 1 whatever is written on the 8086, 8088 and
// 80186.
constexpr std::uint16_t kFlagsHighNibble = 0xF000;

constexpr std::uint8_t kMouseVector = 0x33;
constexpr std::uint8_t kBareIret = 0xCF;
constexpr std::uint16_t kMouseReset = 0x00;
constexpr std::uint16_t kMousePosition = 0x04;
constexpr std::uint16_t kMouseHorizontalRange = 0x07;
constexpr std::uint16_t kMouseVerticalRange = 0x08;
constexpr std::uint16_t kMouseDoubleSpeed = 0x13;

constexpr std::uint16_t kLowestDos = 330;
constexpr std::uint16_t kAcceptedOldDos = 321;
constexpr std::uint8_t kLoadOpenMode = kOpenReadWrite;
constexpr int kExitBreak = 255;
constexpr std::uint8_t kStartOpenMode = 0x80;  // read-only, not inherited

struct MouseReply {
  bool answered = false;
  std::uint16_t buttons = 0;
};

void MouseCall(DosSystem& system, std::uint16_t function, std::uint16_t cx,
               std::uint16_t dx) {
  Registers regs;
  regs.ax = function;
  regs.cx = cx;
  regs.dx = dx;
  system.Intr(kMouseVector, regs);
}

MouseReply ResetMouse(DosSystem& system, const StartUpState& state) {
  if (!state.MousePresent) return {};
  Registers regs;
  regs.ax = kMouseReset;
  system.Intr(kMouseVector, regs);
  return {regs.ax != 0, regs.bx};
}

// The program's one run: the critical-error routine points into it until
// the program ends.
constinit StartUpState program_state;

}  // namespace

void CheckProcessor(Platform& platform, Reporter& reporter) {
  // The flags as they are, bits 12-15 cleared: every other flag keeps
  // its state through the test.
  const std::uint16_t flags =
      platform.hardware.ProbeFlags(static_cast<std::uint16_t>(
          platform.hardware.ReadFlags() & ~kFlagsHighNibble));
  if ((flags & kFlagsHighNibble) != kFlagsHighNibble) return;
  reporter.ProcessorTooOld();
  platform.system.Exit(1);
}

namespace {

void ReportBreak(void* context) {
  const auto& report = *static_cast<BreakReport*>(context);
  report.reporter->Interrupted();
  report.system->Exit(kExitBreak);
}

}  // namespace

void InstallBreakReport(DosSystem& system, ConsoleIo& console,
                        Reporter& reporter, BreakReport& report) {
  report = BreakReport{&system, &reporter};
  console.SetBreakRoutine(&ReportBreak, &report);
}

void DetectMouse(Platform& platform, StartUpState& state) {
  const FarPointer vector = platform.system.GetIntVec(kMouseVector);
  state.MousePresent = !(vector == FarPointer{}) &&
                       platform.hardware.ReadMemory(vector) != kBareIret;
}

void CheckDosVersion(Platform& platform, Reporter& reporter,
                     StartUpState& state) {
  const DosVersion version = platform.system.Version();
  state.DosVersionNumber =
      static_cast<std::uint16_t>(version.major * 100 + version.minor);
  if (state.DosVersionNumber >= kLowestDos ||
      state.DosVersionNumber == kAcceptedOldDos) {
    return;
  }
  reporter.DosTooOld();
  platform.system.Exit(1);
}

void InitEnvironment(Platform& platform, Reporter& reporter,
                     StartUpState& state) {
  platform.shared.OwnPath = platform.system.ParamStr(0);
  CheckDosVersion(platform, reporter, state);
  DetectVideo(platform.system, platform.hardware, state.critical.video);
  if (platform.console.CursorColumn() > 1) platform.console.WriteLine();
  (void)platform.files.IoResult();
}

void InitMouse(Platform& platform, StartUpState& state) {
  if (!state.MousePresent) return;
  const MouseReply reset = ResetMouse(platform.system, state);
  if (!reset.answered || reset.buttons == 0) {
    state.MousePresent = false;
    return;
  }
  DosSystem& system = platform.system;
  MouseCall(system, kMousePosition, 312, 80);        // column 39, row 10
  MouseCall(system, kMouseHorizontalRange, 8, 624);  // columns 1 to 78
  MouseCall(system, kMouseVerticalRange, 8, 192);    // rows 1 to 24
  MouseCall(system, kMouseDoubleSpeed, 0, 2048);     // mickeys per second
}

void SetSharingRetry(DosSystem& system, std::uint16_t retries,
                     std::uint16_t delay) {
  Registers regs;
  regs.ax = 0x440B;
  regs.dx = retries;
  regs.cx = delay;
  system.Intr(0x21, regs);
}

void InitSharing(Platform& platform) {
  SetSharingRetry(platform.system, 5, 10);
  if (platform.shared.DefaultOpenMode == kLoadOpenMode) {
    platform.shared.DefaultOpenMode = kStartOpenMode;
  }
}

void StartUp(Platform& platform, Reporter& reporter, StartUpState& state) {
  CheckProcessor(platform, reporter);
  // The console layer started with the platform; its Ctrl-Break is ours.
  InstallBreakReport(platform.system, platform.console, reporter,
                     state.break_report);
  DetectMouse(platform, state);
  InitEnvironment(platform, reporter, state);
  InitMouse(platform, state);
  InitCriticalErrors(platform, state.critical);
  InitSharing(platform);
}

void StartUp(Platform& platform, Reporter& reporter) {
  StartUp(platform, reporter, program_state);
}

}  // namespace velk
