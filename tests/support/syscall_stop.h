// Runs a program and stops it at a chosen system call, for tests that
// need a kill, a signal, a failure or another program's work at one exact
// point of a repair: the n-th call of a kind that a test picks out (by
// the file it names, its arguments) is met under ptrace and then
//   killed before it runs, or right after it ran;
//   answered with a signal (sent while it is stopped there);
//   made to fail with an error number, without running;
//   held while the test does something else (another run), then let go.
// Nothing in the program knows; it is the program users run.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velk::test {

// A system call at its entry, as the stopper sees it.
struct SyscallEntry {
  pid_t pid = 0;
  long number = 0;
  std::array<std::uint64_t, 6> args{};

  // The path of descriptor argument `index`, from /proc.
  [[nodiscard]] std::string FdPath(std::size_t index) const;
  // The text that pointer argument `index` points at.
  [[nodiscard]] std::string Text(std::size_t index) const;
  // `size` bytes that pointer argument `index` points at.
  [[nodiscard]] std::vector<std::uint8_t> Bytes(std::size_t index,
                                                std::size_t size) const;
};

enum class StopAction {
  kKillBefore,  // SIGKILL; the call never runs
  kKillAfter,   // SIGKILL once the call has returned
  kSignal,      // `signal` is sent; the program goes on untraced
  kFail,        // the call does not run and returns -`error`
  kHold,        // `while_held` runs, then the program goes on untraced
};

struct StopRule {
  long syscall = 0;  // SYS_... of the call
  // Picks out the calls that count; none: every call of the kind.
  std::function<bool(const SyscallEntry&)> match;
  int occurrence = 1;  // the n-th call that matches
  // Acts at that call and every one that matches after it (kFail only);
  // the program is then traced to its end.
  bool every = false;
  StopAction action = StopAction::kKillBefore;
  int signal = 0;  // kSignal
  int error = 0;   // kFail
  std::function<void()> while_held;
};

struct StoppedRun {
  bool stopped = false;  // the rule's call was met
  int exit_code = -1;    // -1: ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string output;
  std::string error_output;
};

// Whether this machine lets a test trace its child (x86-64, ptrace
// allowed).
[[nodiscard]] bool CanStopAtCalls();

using Environment = std::vector<std::pair<std::string, std::string>>;

struct StopOptions {
  Environment environment;        // added to the test's own
  std::string working_directory;  // empty: the test's own
  // Standard input, output and error a pseudo-terminal of 80 by 25, the
  // program's controlling terminal, with it in the foreground; the run's
  // `output` is everything written there, standard error included.
  bool terminal = false;
  std::chrono::milliseconds timeout{60000};
  // Every thread of the program is traced, the read-ahead's workers too:
  // a rule then meets a call whichever thread makes it.
  bool follow_threads = false;
};

// `stopped` tells whether the (last) rule's call was met. With several
// rules each acts once, at its own call; the program is traced until the
// last has acted.
StoppedRun RunStopped(const std::vector<std::string>& argv,
                      const StopRule& rule, const StopOptions& options = {});
StoppedRun RunStopped(const std::vector<std::string>& argv,
                      const std::vector<StopRule>& rules,
                      const StopOptions& options = {});

}  // namespace velk::test
