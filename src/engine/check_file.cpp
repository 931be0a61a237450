// The per-file infection check.
#include "engine/check_file.h"

namespace velk {

ShortText CheckFile(Platform&, const PathText&, bool, ScanCounters&) {
  return {};
}

void WipeAndDelete(Platform&, const PathText&) {}

}  // namespace velk
