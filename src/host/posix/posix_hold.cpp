// Termination requests held back over a span of file changes.
#include "host/posix/posix_hold.h"

#include <signal.h>

#include <initializer_list>

namespace velk::posix {
namespace {

// The mask before the first hold, and how many holds are out.
sigset_t g_saved_mask;
int g_holds = 0;

}  // namespace

void HoldTermination() {
  if (g_holds++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
  ::pthread_sigmask(SIG_BLOCK, &held, &g_saved_mask);
}

void ReleaseTermination() {
  if (g_holds == 0 || --g_holds > 0) return;
  ::pthread_sigmask(SIG_SETMASK, &g_saved_mask, nullptr);
}

}  // namespace velk::posix
