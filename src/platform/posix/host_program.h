// The program as the host runs it: the command line read, then the
// version, a refusal, or the program on the host platform with the
// reporter the options ask for.
#pragma once

#include "platform/posix/command_line.h"

namespace velk::posix {

// The exit code of a run that ends here (--version, a refused command
// line); a run of the program never returns.
int Velkscan(const CommandLine& line);

}  // namespace velk::posix
