// The host's own command-line options, taken out of the arguments before
// the program sees them, so that the DOS parameters keep their places.
#pragma once

#include <string>

namespace velk::posix {

struct HostOptions {
  // Threads of the read-ahead; 1 is the single-thread path, 0 the default
  // (the number of cores).
  unsigned threads = 0;
  // Set when an option was refused: the message for standard error.
  std::string error;
};

// Removes "--threads N" and "--threads=N" from argv (argc is updated) and
// returns what they asked for.
[[nodiscard]] HostOptions TakeHostOptions(int& argc, char** argv);

// The thread count that the default stands for: the cores this process
// may run on.
[[nodiscard]] unsigned DefaultThreads();

}  // namespace velk::posix
