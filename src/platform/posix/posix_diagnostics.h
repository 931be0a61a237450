// Standard error as the line sink of the diagnostics: one line for every
// entry that could not be examined.
#pragma once

#include "platform/platform.h"

namespace velk::posix {

class StandardErrorSink final : public LineSink {
 public:
  explicit StandardErrorSink(int fd = 2) : fd_(fd) {}
  void WriteLine(std::span<const char> text) override;

 private:
  int fd_;
};

}  // namespace velk::posix
