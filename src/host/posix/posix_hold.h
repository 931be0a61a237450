// Termination requests held back while a file is between two states that
// must not be seen apart: a repair being committed, a read-only state
// lifted for a repair, an erase. SIGTERM, SIGHUP, SIGQUIT and Ctrl-C wait
// until the last hold is given back, then take effect; only SIGKILL and
// a power cut remain, which the recovery record covers.
#pragma once

namespace velk::posix {

// Nested holds: the signals are blocked from the first Hold to the last
// Release, in the mask of the calling thread. Only the walk's thread
// changes files and takes holds (the count is not shared); the read-ahead
// workers block every signal for their whole life, so none is delivered
// through them meanwhile.
void HoldTermination();
void ReleaseTermination();

class TerminationHeld {
 public:
  TerminationHeld() { HoldTermination(); }
  ~TerminationHeld() { ReleaseTermination(); }
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;
};

}  // namespace velk::posix
