// "velkscan: PATH: reason", for standard error.
#include "core/platform/diagnostic_line.h"

#include "core/platform/display_name.h"

namespace velk {

void WriteDiagnostic(LineSink& sink, const PathText& path, const char* reason) {
  // Room for a whole path and the words around it.
  BasicText<PathText::kMaxChars + 80, PathText::kMaxBytes + 80> line(
      "velkscan: ");
  line.Append(DisplayName(path));
  line.Append(": ");
  line.Append(reason);
  sink.WriteLine(line.Bytes());
}

}  // namespace velk
