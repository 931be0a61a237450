// A program stopped at a chosen system call under ptrace.
#include "support/syscall_stop.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velk::test {
namespace {

// The kernel's answer to PTRACE_GET_SYSCALL_INFO (linux/ptrace.h, which
// cannot be included beside sys/ptrace.h).
struct SyscallEntryInfo {
  std::uint64_t nr;
  std::uint64_t args[6];
};
// The kernel fills this in byte for byte, so order and widths are fixed: `op` at 0, `arch` at 4,
// the two pointers at 8 and 16, the union at 24.
struct SyscallInfo {
  std::uint8_t op;
  std::uint8_t pad[3];
  std::uint32_t arch;
  std::uint64_t instruction_pointer;
  std::uint64_t stack_pointer;
  // The entry's number and arguments, or (at the exit) the result; room
  // for the largest of the kernel's forms.
  union {
    SyscallEntryInfo entry;
    std::uint64_t room[8];
  };
};
constexpr std::uint8_t kSyscallEntry = 1;
constexpr std::uint8_t kSyscallExit = 2;

std::string ReadAll(int fd) {
  std::string text;
  (void)::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Standard input /dev/null, the output and error into their files.
bool BindFiles(int out, int err) {
  const int null = ::open("/dev/null", O_RDONLY);
  return null >= 0 && ::dup2(null, 0) >= 0 && ::dup2(out, 1) >= 0 &&
         ::dup2(err, 2) >= 0;
}

// The terminal's slave as the controlling terminal of a new session, and
// as standard input, output and error.
bool BindTerminal(int master, int slave) {
  ::close(master);
  return ::setsid() >= 0 && ::ioctl(slave, TIOCSCTTY, 0) == 0 &&
         ::dup2(slave, 0) >= 0 && ::dup2(slave, 1) >= 0 &&
         ::dup2(slave, 2) >= 0 && (slave <= 2 || ::close(slave) == 0);
}

[[noreturn]] void ExecTraced(const std::vector<std::string>& argv,
                             const StopOptions& options, int out, int err,
                             int master, int slave) {
  // As a shell starts a job in the foreground: Ctrl-C and Ctrl-\ at their
  // defaults, even when the tests run as a background job that ignores
  // them.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  if (!(options.terminal ? BindTerminal(master, slave) : BindFiles(out, err))) {
    std::_Exit(126);
  }
  if (!options.working_directory.empty() &&
      ::chdir(options.working_directory.c_str()) != 0) {
    std::_Exit(126);
  }
  for (const auto& [name, value] : options.environment) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The leak checker traces the process itself at its end, which a
  // traced process cannot allow.
  std::string asan = "detect_leaks=0";
  if (const char* was = std::getenv("ASAN_OPTIONS")) {
    asan = std::string(was) + ":" + asan;
  }
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(125);
  ::raise(SIGSTOP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  std::_Exit(127);
}

bool Registers(pid_t pid, user_regs_struct& regs) {
  return ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0;
}

}  // namespace

std::string SyscallEntry::FdPath(std::size_t index) const {
  // The kernel takes a descriptor as an int, so only the low half of the 64-bit argument is used.
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" +
                           std::to_string(static_cast<int>(args[index]));
  char target[4096];
  // readlink adds no terminating zero; the length comes from its result.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

std::vector<std::uint8_t> SyscallEntry::Bytes(std::size_t index,
                                              std::size_t size) const {
  std::vector<std::uint8_t> bytes(size);
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(args[index]), size};
  const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  // The buffer is cut to what was really read, and is empty when the address cannot be read.
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

std::string SyscallEntry::Text(std::size_t index) const {
  // At most 4096 bytes are looked at. Without a zero among them, find gives npos and all of them
  // are kept.
  const std::vector<std::uint8_t> bytes = Bytes(index, 4096);
  std::string text(bytes.begin(), bytes.end());
  return text.substr(0, text.find('\0'));
}

bool CanStopAtCalls() {
#if defined(__x86_64__)
  // A child that asks to be traced and reports the answer as its exit code. The static keeps the
  // result, so the probe runs once per process.
  static const bool kCanTrace = [] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::_Exit(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return kCanTrace;
#else
  return false;
#endif
}

StoppedRun RunStopped(const std::vector<std::string>& argv,
                      const StopRule& rule, const StopOptions& options) {
  return RunStopped(argv, std::vector<StopRule>{rule}, options);
}

StoppedRun RunStopped(const std::vector<std::string>& argv,
                      const std::vector<StopRule>& rules,
                      const StopOptions& options) {
  StoppedRun run;
  const int out = ::memfd_create("stdout", MFD_CLOEXEC);
  const int err = ::memfd_create("stderr", MFD_CLOEXEC);
  int master = -1;
  int slave = -1;
  if (options.terminal) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ::close(out);
      ::close(err);
      return run;
    }
    // Neither end reaches a program that another thread starts meanwhile.
    (void)::fcntl(master, F_SETFD, FD_CLOEXEC);
    (void)::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ExecTraced(argv, options, out, err, master, slave);
  // What the program writes on its terminal, read as it comes, so that
  // the terminal never fills up and holds the program.
  std::string shown;
  std::thread reader;
  if (options.terminal) {
    ::close(slave);
    reader = std::thread([master, &shown] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: the program and its terminal are gone
        shown.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }

  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
    }
  });

  struct State {
    int count = 0;
    bool fired = false;
  };
  std::vector<State> states(rules.size());
  // Rules that keep acting keep the program traced.
  std::size_t unfired = rules.size();
  const StopRule* at_exit = nullptr;  // acts when the call returns
  pid_t at_exit_thread = 0;           // in this thread
  int status = 0;
  bool traced = true;
  if (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    (void)::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL |
                       PTRACE_O_TRACEEXEC |
                       (options.follow_threads ? PTRACE_O_TRACECLONE : 0));
    (void)::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  }
  // Threads of the program are waited for as well, when they are traced;
  // only the end of the program itself ends the loop.
  const pid_t waited_for = options.follow_threads ? -1 : pid;
  for (;;) {
    const pid_t who = ::waitpid(waited_for, &status, __WALL);
    if (who < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (who == pid) break;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    if (!traced && who == pid && !options.follow_threads) continue;
    const int sig = WSTOPSIG(status);
    long deliver = 0;
    if (sig == (SIGTRAP | 0x80) && traced) {
      SyscallInfo info{};
      (void)::ptrace(PTRACE_GET_SYSCALL_INFO, who, sizeof info, &info);
      if (info.op == kSyscallEntry && at_exit == nullptr) {
        SyscallEntry entry;
        entry.pid = who;
        entry.number = static_cast<long>(info.entry.nr);
        for (std::size_t i = 0; i < 6; ++i) entry.args[i] = info.entry.args[i];
        for (std::size_t r = 0; r < rules.size(); ++r) {
          const StopRule& rule = rules[r];
          State& state = states[r];
          if ((state.fired && !rule.every) || rule.syscall != entry.number ||
              (rule.match && !rule.match(entry)) ||
              ++state.count < rule.occurrence ||
              (state.count > rule.occurrence && !rule.every)) {
            continue;
          }
          if (!state.fired && !rule.every) --unfired;
          state.fired = true;
          switch (rule.action) {
            case StopAction::kKillBefore:
              ::kill(pid, SIGKILL);
              break;
            case StopAction::kKillAfter:
              at_exit = &rule;
              at_exit_thread = who;
              break;
            case StopAction::kSignal:
              ::kill(pid, rule.signal);
              break;
            case StopAction::kFail: {
              user_regs_struct regs{};
              if (Registers(who, regs)) {
                regs.orig_rax = static_cast<unsigned long long>(-1);
                (void)::ptrace(PTRACE_SETREGS, who, nullptr, &regs);
              }
              at_exit = &rule;
              at_exit_thread = who;
              break;
            }
            case StopAction::kHold:
              if (rule.while_held) rule.while_held();
              break;
          }
          break;
        }
      } else if (info.op == kSyscallExit && at_exit != nullptr &&
                 who == at_exit_thread) {
        if (at_exit->action == StopAction::kKillAfter) {
          ::kill(pid, SIGKILL);
        } else {
          user_regs_struct regs{};
          if (Registers(who, regs)) {
            regs.rax = static_cast<unsigned long long>(-at_exit->error);
            (void)::ptrace(PTRACE_SETREGS, who, nullptr, &regs);
          }
        }
        at_exit = nullptr;
      }
      if (unfired == 0 && at_exit == nullptr) traced = false;
    } else if (sig != SIGTRAP && sig != SIGSTOP && sig != (SIGTRAP | 0x80)) {
      deliver = sig;
    }
    if (!traced) {
      (void)::ptrace(PTRACE_DETACH, who, nullptr, deliver);
    } else {
      (void)::ptrace(PTRACE_SYSCALL, who, nullptr, deliver);
    }
  }
  done = true;
  watchdog.join();
  run.stopped = !states.empty() && states.back().fired;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (options.terminal) {
    reader.join();
    ::close(master);
    run.output = std::move(shown);
  } else {
    run.output = ReadAll(out);
    run.error_output = ReadAll(err);
  }
  ::close(out);
  ::close(err);
  return run;
}

}  // namespace velk::test
