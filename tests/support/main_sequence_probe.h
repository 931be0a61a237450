// The main sequence with hooks that see which kind of drive the scan
// walks, a thing the program tells nobody.
#pragma once

#include "core/scan/main_sequence.h"

namespace velk {

class MainSequenceProbe {
 public:
  [[noreturn]] static void Run(Platform& platform, Reporter& reporter,
                               const Invocation& invocation,
                               const ScanHooks& hooks) {
    ScanHooks::MainSequence(platform, reporter, invocation, hooks);
  }
};

}  // namespace velk
