// The console screen of the program: every text, colour and column of
// its banner, usage screen, memory check, scan title, progress and result
// lines, statistics and fatal messages.
#pragma once

#include <cstdint>

#include "core/console/reporter.h"
#include "core/platform/diagnostic_line.h"
#include "core/platform/platform.h"

namespace velk {

// The statistics block: a title bar, the totals line, a closing bar.
void PrintStatistics(ConsoleIo& console, const ScanCounters& counters);

class ScreenReporter final : public Reporter {
 public:
  // `diagnostics`: where "velkscan: PATH: reason" lines go; none on DOS.
  // `full_paths`: result lines show each path whole, for readers that do
  // not go by columns (the host's output to a file or a pipe, on request).
  ScreenReporter(ConsoleIo& console, const PathRules& rules,
                 LineSink* diagnostics = nullptr, bool full_paths = false)
      : console_(console),
        rules_(rules),
        diagnostics_(diagnostics),
        full_paths_(full_paths) {}

  void Banner() override;
  void Usage() override;
  void ProcessorTooOld() override;
  void DosTooOld() override;
  void ResidentVariant(std::uint16_t variant_length) override;
  void GenericTestBegins() override;
  void GenericTestResult(const ShortText& result) override;
  void MemoryCheckPassed(const PathText& typed_root) override;
  void BadPath(const PathText& root) override;
  void ScanBegins(const PathText& root, const ScanOptions& options) override;
  void Progress(const PathText& path) override;
  void Detection(const PathText& path, const Verdict& verdict) override;
  void NotExamined(const PathText& path, NotExaminedReason reason) override;
  void WalkStopped() override {}
  void ScanEnds(const ScanCounters& counters) override;
  void OutOfHandles(const PathText& directory) override;
  void RunError(std::uint16_t code, FarPointer address) override;
  void Interrupted() override;

 private:
  void WriteTitle(const ShortText& text);
  void WriteResultField(const PathText& path);
  void SetPathApart();

  ConsoleIo& console_;
  PathRules rules_;
  LineSink* diagnostics_;
  bool full_paths_;
  // A path of the run was titled or named by the FATAL ERROR line: the
  // next one is set apart from its lines by an empty line.
  bool path_shown_ = false;
};

}  // namespace velk
