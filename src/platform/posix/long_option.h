// A long option of the host ("--archives") taken out of the command line
// before the program reads its parameters, so the DOS command line (a
// path, then switches in parameters 2 and 3) stays as it is.
#pragma once

namespace velk::posix {

// Removes every argument equal to `option` from argv (argv[0] the
// program), closing the gaps; true when there was one.
[[nodiscard]] bool TakeLongOption(int& argc, char** argv, const char* option);

}  // namespace velk::posix
