// Every line the program writes goes out as an event of this interface.
// The subsystems decide what happened; a reporter decides how it looks.
// ScreenReporter writes the console screen; another form of output (a
// machine-readable report) is another implementation.
#pragma once

#include <cstdint>

#include "core/platform/dos_types.h"
#include "core/platform/scan_counters.h"
#include "core/platform/scan_options.h"
#include "core/platform/text.h"
#include "core/platform/verdict.h"

namespace velk {

class Reporter {
 public:
  // The program's start: the banner, then the usage screen or a scan.
  virtual void Banner() = 0;
  virtual void Usage() = 0;

  // Start-up guards that end the program (exit code 1).
  virtual void ProcessorTooOld() = 0;
  virtual void DosTooOld() = 0;

  // The memory check: a resident variant answered its install check
  // (the length names it: 438 or 666), or the generic test's result
  // text ("-- OK! --", "-- ok! --" or "Type: ... Virus").
  virtual void ResidentVariant(std::uint16_t variant_length) = 0;
  virtual void GenericTestBegins() = 0;
  virtual void GenericTestResult(const ShortText& result) = 0;
  // The path as typed, before it is entered.
  virtual void MemoryCheckPassed(const PathText& typed_root) = 0;

  // The scan: the root that cannot be entered (exit code 3); the walk's
  // start, with the normalised root; every file met; every infection, one
  // event per layer; the end of the walk with the totals.
  virtual void BadPath(const PathText& root) = 0;
  virtual void ScanBegins(const PathText& root, const ScanOptions& options) = 0;
  virtual void Progress(const PathText& path) = 0;
  // A verdict whose erase failed is also named beside the screen.
  virtual void Detection(const PathText& path, const Verdict& verdict) = 0;
  virtual void NotExamined(const PathText& path, NotExaminedReason reason) = 0;
  // The walk ended early, after the entry at hand: a key was pressed, or
  // nobody reads the output any more. ScanEnds follows.
  virtual void WalkStopped() = 0;
  virtual void ScanEnds(const ScanCounters& counters) = 0;

  // The program ends early: no handle left in `directory` (exit code 1),
  // a run-time error (the exit procedures have run), Ctrl-Break.
  virtual void OutOfHandles(const PathText& directory) = 0;
  virtual void RunError(std::uint16_t code, FarPointer address) = 0;
  virtual void Interrupted() = 0;

 protected:
  ~Reporter() = default;
};

}  // namespace velk
