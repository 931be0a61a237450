// What the tests of the host layer look at inside it and the program has
// no use for: the work ahead of a file service, and the escape sequence of
// one cell of the screen.
#pragma once

#include <cstdint>
#include <string>

#include "host/posix/posix_files.h"
#include "host/posix/posix_hardware.h"
#include "host/posix/posix_read_ahead.h"

namespace velk::posix {

class HostProbe {
 public:
  // The read-ahead at work in `files`, or null.
  [[nodiscard]] static ReadAhead* ReadAheadOf(PosixFiles& files) {
    return files.read_ahead_.get();
  }
  // Waits until the workers of `files` (at work) have nothing left to do.
  static void WaitIdle(PosixFiles& files) { ReadAheadOf(files)->WaitIdle(); }
  // What the work ahead of `files` (at work) holds and has held.
  [[nodiscard]] static ReadAhead::Counts CountsOf(PosixFiles& files) {
    return ReadAheadOf(files)->CountsNow();
  }

  [[nodiscard]] static std::string CellSequence(int column, int row,
                                                std::uint8_t character,
                                                std::uint8_t attribute,
                                                bool colours) {
    return PosixHardware::CellSequence(column, row, character, attribute,
                                       colours);
  }
};

}  // namespace velk::posix
