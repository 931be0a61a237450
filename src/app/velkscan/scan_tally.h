// What a run found, as the host's --exit-code tells it: every event is
// passed on to the reporter that shows it, and the tally keeps what
// decides the exit code (infections, entries not examined, a walk
// stopped early).
#pragma once

#include <cstdint>

#include "core/console/reporter.h"

namespace velk::posix {

// The exit codes of --exit-code beside the program's own (0, 3, 4, 203,
// 255 keep their meaning): 1 an infection was found, 2 an entry could
// not be examined, 6 the walk was stopped early.
inline constexpr int kExitInfected = 1;
inline constexpr int kExitNotExamined = 2;
inline constexpr int kExitStopped = 6;

class ScanTally final : public Reporter {
 public:
  explicit ScanTally(Reporter& shown) : shown_(shown) {}

  // The exit code of a program that ends with `code`. Without
  // `exit_codes` it is `code`. With it, a run that ended normally (0) or
  // was given up (1: no file handle left, the Q answer to a device-error
  // prompt) says first whether it covered its tree: 6 when the walk was
  // stopped early (a key, or nobody reads the output), 2 when the run was
  // given up; a walk that covered its tree gives 1 when it found an
  // infection, else 2 when an entry could not be examined, else 0. Every
  // other code stays.
  [[nodiscard]] int ExitCode(int code, bool exit_codes) const;

  [[nodiscard]] std::int64_t InfectionCount() const { return infections_; }
  [[nodiscard]] std::int64_t NotExaminedCount() const { return not_examined_; }
  [[nodiscard]] bool Stopped() const { return stopped_; }

  void Banner() override { shown_.Banner(); }
  void Usage() override { shown_.Usage(); }
  void ProcessorTooOld() override { shown_.ProcessorTooOld(); }
  void DosTooOld() override { shown_.DosTooOld(); }
  void ResidentVariant(std::uint16_t variant_length) override {
    shown_.ResidentVariant(variant_length);
  }
  void GenericTestBegins() override { shown_.GenericTestBegins(); }
  void GenericTestResult(const ShortText& result) override {
    shown_.GenericTestResult(result);
  }
  void MemoryCheckPassed(const PathText& typed_root) override {
    shown_.MemoryCheckPassed(typed_root);
  }
  void BadPath(const PathText& root) override { shown_.BadPath(root); }
  void ScanBegins(const PathText& root, const ScanOptions& options) override {
    shown_.ScanBegins(root, options);
  }
  void Progress(const PathText& path) override { shown_.Progress(path); }
  void Detection(const PathText& path, const Verdict& verdict) override;
  void NotExamined(const PathText& path, NotExaminedReason reason) override;
  void WalkStopped() override;
  void ScanEnds(const ScanCounters& counters) override {
    shown_.ScanEnds(counters);
  }
  void OutOfHandles(const PathText& directory) override {
    shown_.OutOfHandles(directory);
  }
  void RunError(std::uint16_t code, FarPointer address) override {
    shown_.RunError(code, address);
  }
  void Interrupted() override { shown_.Interrupted(); }

 private:
  Reporter& shown_;
  std::int64_t infections_ = 0;
  std::int64_t not_examined_ = 0;
  bool stopped_ = false;
};

}  // namespace velk::posix
