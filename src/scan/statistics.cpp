// The statistics report: a title bar, the totals line, a closing bar.
#include "scan/statistics.h"

#include "console/coloured_line.h"
#include "console/text_format.h"

namespace velk {

// Turns the counters of a scan into three console lines: a title bar, one line of totals put
// together from separate writes, and a closing bar. The division comes before the added one, so
// 1,048,576 bytes show as 2 MB.
std::int64_t MegabyteFigure(std::int64_t bytes) { return bytes / 1048576 + 1; }

void PrintStatistics(ConsoleIo& console, const ScanCounters& counters) {
  WriteColouredLine(console, TitleBar("Statistics", console));
  console.Write(DottedNumber(counters.FilesChecked));
  console.Write(" files checked. ");
  console.Write(DottedNumber(MegabyteFigure(counters.BytesScanned)));
  console.Write(" MB scanned. ");
  console.Write(DottedNumber(counters.Infected));
  console.Write(" infected, ");
  console.Write(DottedNumber(counters.Cleaned));
  console.Write(" cleaned.");
  console.WriteLine();
  WriteColouredLine(
      console, TitleBar("Scanning finished! Have a virus free time!", console));
}

}  // namespace velk
