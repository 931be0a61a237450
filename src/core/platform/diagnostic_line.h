// The line beside the screen that names an entry and what became of it,
// "velkscan: PATH: reason": written by the reporters, and by a host that
// has to say something of a file only it has seen.
#pragma once

#include "core/platform/platform.h"
#include "core/platform/text.h"

namespace velk {

// The path is shown as every line shows a name.
void WriteDiagnostic(LineSink& sink, const PathText& path, const char* reason);

}  // namespace velk
