// Device errors of the host's file calls as DOS critical errors: the
// errno's critical-error code, the installed routine asked on a terminal
// (Retry repeats the call), and a way for tests to make calls fail.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_errors.h"

namespace velk::posix {

class PosixConsole;
class PosixSystem;

// DOS critical-error codes of the host's device errors.
inline constexpr std::uint8_t kCriticalWriteProtect = 0;
inline constexpr std::uint8_t kCriticalNotReady = 2;
inline constexpr std::uint8_t kCriticalWriteFault = 10;
inline constexpr std::uint8_t kCriticalReadFault = 11;
// The host's one "drive" in the pop-up text: C:.
inline constexpr std::uint8_t kHostDrive = 2;

// The critical-error code of a failed host call, or none when the error
// is no device error (a missing file, a refused open, ...). A read-only
// file system counts only for calls that write: an open for writing there
// is refused as DOS refuses it on a read-only medium, without a prompt.
[[nodiscard]] std::optional<std::uint8_t> CriticalCodeOf(int error,
                                                         HostOperation op);

// A fault a test arranges: the next `count` calls of `op` (every one when
// `count` is -1; on names that contain `name`, when it is not empty) fail
// with `error` before they reach the kernel.
struct HostFault {
  HostOperation op = HostOperation::kRead;
  int error = EIO;
  int count = 1;
  std::string name;
};

// Parses "op:error:count[:name]" (op open, read, write, other; error a
// number or EIO, ENXIO, ENODEV, ENOMEDIUM, EROFS; count a number or -1);
// several joined by ",".
[[nodiscard]] std::optional<std::vector<HostFault>> ParseHostFaults(
    std::string_view text);

class CriticalGate {
 public:
  explicit CriticalGate(const PosixSystem& system) : system_(system) {}
  // The console decides whether a prompt can be answered: a terminal on
  // both standard input and standard output.
  void AttachConsole(const PosixConsole* console) { console_ = console; }

  // Runs `call` (a host call giving a negative value and errno on
  // failure). On a device error the installed routine is asked; Retry runs
  // the call again, any other answer leaves the failure, errno intact, to
  // the caller. No routine, or nobody to ask: the failure at once.
  template <typename Call>
  auto Run(HostOperation op, std::string_view name, Call call)
      -> decltype(call()) {
    for (;;) {
      decltype(call()) result = 0;
      if (TakeFault(op, name)) {
        result = -1;
      } else {
        result = call();
        if (result >= 0) return result;
        last_error_ = errno;
      }
      if (!AskRetry(op, last_error_)) {
        errno = last_error_;
        return result;
      }
    }
  }

  void InjectFault(HostFault fault) { faults_.push_back(std::move(fault)); }
  // Tests without a terminal: answer as if there were one (true) or not.
  std::optional<bool> terminal_for_test;
  // Critical errors met, and how many went to the routine.
  int raised = 0;
  int asked = 0;

 private:
  bool TakeFault(HostOperation op, std::string_view name);
  bool CanPrompt() const;
  // True when the routine answered Retry.
  bool AskRetry(HostOperation op, int error);

  const PosixSystem& system_;
  const PosixConsole* console_ = nullptr;
  std::vector<HostFault> faults_;
  int last_error_ = 0;
};

// A host call through the gate, or straight when there is none.
template <typename Call>
auto GuardedCall(CriticalGate* gate, HostOperation op, std::string_view name,
                 Call call) -> decltype(call()) {
  return gate != nullptr ? gate->Run(op, name, call) : call();
}

}  // namespace velk::posix
