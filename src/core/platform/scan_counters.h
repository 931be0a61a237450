// The run totals of one scan.
#pragma once

#include <cstdint>

namespace velk {

struct ScanCounters {
  std::int32_t FilesChecked = 0;
  // 64 bits in both programs, so the megabyte figure is right for any
  // tree (on DOS the compiler's division helpers of the run-time file).
  std::int64_t BytesScanned = 0;
  std::int32_t Infected = 0;
  std::int32_t Cleaned = 0;
};

}  // namespace velk
