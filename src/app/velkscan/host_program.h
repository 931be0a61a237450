// The program as the host runs it: the command line read once, then the
// help, the version, a refusal, or the program on the host platform with
// the reporter the options ask for.
#pragma once

#include "app/velkscan/command_line.h"

namespace velk::posix {

// The exit code of a run that ends here (--help, --version, a refused
// command line); a run of the program never returns.
int Velkscan(int argc, char** argv);

}  // namespace velk::posix
