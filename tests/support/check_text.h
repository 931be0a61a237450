// CheckFile as the walk uses it, for tests of the check alone: the
// result text of the verdict, and a repair counted as the walk counts it.
#pragma once

#include <string>

#include "core/console/result_texts.h"
#include "core/engine/check_file.h"
#include "core/platform/scan_counters.h"
#include "support/text_string.h"

namespace velk::testing {

inline std::string CheckText(Platform& platform, const PathText& path,
                             bool remove, ScanCounters& counters) {
  const Verdict verdict = CheckFile(platform, path, remove);
  if (verdict.outcome == Outcome::kRemoved) ++counters.Cleaned;
  return Str(DetectionText(verdict));
}

}  // namespace velk::testing
