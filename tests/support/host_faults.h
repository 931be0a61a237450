// Faults a test arranges for the host's file calls, and their written form
// ("read:EIO:1:GAME") for the programs that take them from the environment.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/posix_errors.h"

namespace velk::testing {

// The next `count` calls of `op` (every one when `count` is -1; on names
// that contain `name`, when it is not empty) fail with `error` before they
// reach the host; or, when `signal` is set, the process sends itself that
// signal just before the call, which then goes on: a kill or an interrupt
// at a chosen instant.
struct HostFault {
  posix::HostOperation op = posix::HostOperation::kRead;
  int error = EIO;
  int count = 1;
  std::string name;
  int signal = 0;
};

// Parses "op:error:count[:name]" (op open, read or write; error a number
// or EIO, ENXIO, ENODEV, ENOMEDIUM, EROFS, or the signal SIGINT, SIGTERM,
// SIGKILL; count a number or -1); several joined by ",".
[[nodiscard]] std::optional<std::vector<HostFault>> ParseHostFaults(
    std::string_view text);

}  // namespace velk::testing
