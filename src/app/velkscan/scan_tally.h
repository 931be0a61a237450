// What a run found, as the host's --exit-code tells it: every event is
// passed on to the reporter that shows it, and the tally keeps what
// decides the exit code (infections, entries not examined, a walk
// stopped early).
#pragma once

#include <cstdint>

#include "core/console/forwarding_reporter.h"

namespace velk::posix {

// The exit codes of --exit-code beside the program's own (0, 3, 4, 203,
// 255 keep their meaning): 1 an infection was found, 2 an entry could
// not be examined, 6 the walk was stopped early.
inline constexpr int kExitInfected = 1;
inline constexpr int kExitNotExamined = 2;
inline constexpr int kExitStopped = 6;

class ScanTally final : public ForwardingReporter {
 public:
  explicit ScanTally(Reporter& shown) : ForwardingReporter(shown) {}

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

  void Detection(const PathText& path, const Verdict& verdict) override;
  void NotExamined(const PathText& path, NotExaminedReason reason) override;
  void WalkStopped() override;

 private:
  std::int64_t infections_ = 0;
  std::int64_t not_examined_ = 0;
  bool stopped_ = false;
};

}  // namespace velk::posix
