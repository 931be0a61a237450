// The host's end of a failed assertion: a line on standard error naming
// the place and the condition, then an abort (a core dump where allowed).
#pragma once

namespace velk::posix {

void InstallAssertionEnd();

}  // namespace velk::posix
