// Standard error as the line sink of the diagnostics: one line for every
// entry that could not be examined.
#pragma once

#include "core/platform/platform.h"
#include "host/posix/posix_console.h"

namespace velk::posix {

class StandardErrorSink final : public LineSink {
 public:
  // The lines `console` holds for a file are written before each line, so
  // that a file taking both streams (2>&1) has them in the order they
  // came; a terminal's line at hand stays where it is.
  explicit StandardErrorSink(int fd = 2, PosixConsole* console = nullptr)
      : fd_(fd), console_(console) {}
  void WriteLine(std::span<const char> text) override;

 private:
  int fd_;
  PosixConsole* console_;
};

}  // namespace velk::posix
