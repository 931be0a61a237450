// The tally of a run and the exit code of --exit-code.
#include "app/velkscan/scan_tally.h"

namespace velk::posix {
namespace {

constexpr int kExitDone = 0;
// The same number as kExitInfected, but here it is the program's own code coming in: with
// `exit_codes` set, a given-up run that found three infections turns 1 into 2, so a 1 that comes
// out means an infection.
constexpr int kExitGivenUp = 1;

}  // namespace

int ScanTally::ExitCode(int code, bool exit_codes) const {
  if (!exit_codes || (code != kExitDone && code != kExitGivenUp)) return code;
  if (stopped_) return kExitStopped;
  if (code == kExitGivenUp) return kExitNotExamined;
  if (infections_ > 0) return kExitInfected;
  if (not_examined_ > 0) return kExitNotExamined;
  return kExitDone;
}

void ScanTally::Detection(const PathText& path, const Verdict& verdict) {
  // Other verdicts are passed on as well, only uncounted.
  if (verdict.Infected()) ++infections_;
  shown_.Detection(path, verdict);
}

void ScanTally::NotExamined(const PathText& path, NotExaminedReason reason) {
  ++not_examined_;
  shown_.NotExamined(path, reason);
}

void ScanTally::WalkStopped() {
  stopped_ = true;
  shown_.WalkStopped();
}

}  // namespace velk::posix
