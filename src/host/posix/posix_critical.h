// Device errors of the host's file calls as DOS critical errors: the
// errno's critical-error code, the registers the routine is asked with,
// and the gate that asks the installed routine (Retry repeats the call).
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>

#include "core/platform/platform.h"
#include "host/posix/posix_errors.h"

namespace velk::posix {

class PosixSystem;

// DOS critical-error codes of the host's device errors.
inline constexpr std::uint8_t kCriticalWriteProtect = 0;
inline constexpr std::uint8_t kCriticalNotReady = 2;
inline constexpr std::uint8_t kCriticalWriteFault = 10;
inline constexpr std::uint8_t kCriticalReadFault = 11;
// The host's one "drive" in the pop-up text: C:.
inline constexpr std::uint8_t kHostDrive = 2;
// The routine's answer that repeats the call.
inline constexpr std::uint8_t kCriticalRetry = 1;

// The critical-error code of a failed host call, or none when the error
// is no device error (a missing file, a refused open, ...). A read-only
// file system counts only for calls that write: an open for writing there
// is refused as DOS refuses it on a read-only medium, without a prompt.
[[nodiscard]] std::optional<std::uint8_t> CriticalCodeOf(int error,
                                                         HostOperation op);

// The registers DOS hands the routine for the critical error `code` of a
// call doing `op`: AH the allowed answers, the area and the direction, AL
// the drive, DI the code, BP:SI the device header.
[[nodiscard]] Registers CriticalErrorRegisters(std::uint8_t code,
                                               HostOperation op);

class CriticalGate {
 public:
  // The routine is the one installed on `system`. `can_prompt`: whether
  // anybody can answer it (a terminal on both standard input and standard
  // output); without, a device error fails at once, so an unattended run
  // never waits.
  CriticalGate(const PosixSystem& system, bool can_prompt)
      : system_(system), can_prompt_(can_prompt) {}

  [[nodiscard]] bool CanPrompt() const { return can_prompt_; }

  // Runs `call` (a host call giving a negative value and errno on
  // failure). On a device error the installed routine is asked; Retry runs
  // the call again, any other answer leaves the failure, errno intact, to
  // the caller. No routine, or nobody to ask: the failure at once.
  template <typename Call>
  auto Run(HostOperation op, Call call) -> decltype(call()) {
    BeginCall();  // every retry below keeps the call's number
    for (;;) {
      const auto result = call();
      if (result >= 0) return result;
      const int error = errno;
      const bool retry = AskRetry(op, error);
      errno = error;
      if (!retry) return result;
    }
  }

 private:
  void BeginCall() const;
  // True when the routine answered Retry.
  bool AskRetry(HostOperation op, int error) const;

  const PosixSystem& system_;
  bool can_prompt_;
};

// A host call through the gate, or straight when there is none.
template <typename Call>
auto GuardedCall(CriticalGate* gate, HostOperation op, Call call)
    -> decltype(call()) {
  return gate != nullptr ? gate->Run(op, call) : call();
}

}  // namespace velk::posix
