// The program as the host runs it: the command line read once, then the
// help, the version, a refusal, or the program on the host platform with
// the reporter the options ask for.
#pragma once

#include "app/velkscan/command_line.h"
#include "core/platform/platform.h"

namespace velk::posix {

struct PosixMachine;

// The platform of a run whose host files are wrapped before the program
// sees them: the files and their capabilities, living to the end of the
// run. velkscan passes none; the test build's velkscan-faults one that
// fails chosen calls.
using FilesDecorator = Platform (*)(PosixMachine& machine);

// The exit code of a run that ends here (--help, --version, a refused
// command line); a run of the program never returns.
int Velkscan(int argc, char** argv, FilesDecorator decorate_files = nullptr);

}  // namespace velk::posix
