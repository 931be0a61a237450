// Child processes for end-to-end tests.
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velk::test {
namespace {

// The program starts as a shell starts a job in the foreground: with
// Ctrl-C and Ctrl-\ at their defaults, even when the tests run as a
// background job of a shell without job control, which ignores them.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv,
                            const RunOptions& options) {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  if (!options.working_directory.empty() &&
      ::chdir(options.working_directory.c_str()) != 0) {
    std::_Exit(126);
  }
  for (const auto& name : options.unset_environment) ::unsetenv(name.c_str());
  for (const auto& [name, value] : options.environment) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  std::_Exit(127);
}

// Reads from `fd` until it closes, the child ends and nothing is left, or
// the deadline passes; types the keys once `after` has appeared.
void Collect(int fd, pid_t pid, int input_fd, const RunOptions& options,
             RunResult& result) {
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool typed = options.keys.empty();
  bool child_done = false;
  int status = 0;
  for (;;) {
    // The search covers all output so far, so a marker split over two reads is still found. An
    // empty `type_after` matches at once.
    if (!typed && result.output.find(options.type_after) != std::string::npos) {
      const ssize_t n =
          ::write(input_fd, options.keys.data(), options.keys.size());
      (void)n;
      typed = true;
    }
    pollfd p{fd, POLLIN, 0};
    // The short wait lets the loop look at the child and the deadline even while the program is
    // silent.
    const int ready = ::poll(&p, 1, 20);
    if (ready > 0) {
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // A pipe ends with a read of 0, a terminal's master with an error (EIO) once the other side
      // is closed; both end the loop. EINTR and EAGAIN go on to the checks below.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        if (!child_done) child_done = ::waitpid(pid, &status, 0) == pid;
        break;
      }
    }
    if (!child_done && ::waitpid(pid, &status, WNOHANG) == pid) {
      child_done = true;
      continue;  // drain what is left
    }
    // The child has ended and 20 ms brought no more data. This also ends the loop when a process
    // the child started still holds the output open, where end of file would not come.
    if (child_done && ready == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Returning here skips the decoding of `status`, so a timed out run keeps exit code -1 and
      // signal 0 although SIGKILL ended it.
      result.timed_out = true;
      return;
    }
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Everything written to a memory file, read once the child has ended; a
// file rather than a third pipe, so that neither stream can fill up and
// block the child while the other is read.
std::string ReadBack(int fd) {
  std::string text;
  // The child wrote through a duplicate of this descriptor, which shares its offset, so the offset
  // stands after the text until it is moved back.
  if (::lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

RunResult RunOnPipes(const std::vector<std::string>& argv,
                     const RunOptions& options) {
  int out[2];
  int in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return {};
  // The close-on-exec flag does not pass to the copy that dup2 puts on descriptor 2, so the
  // program keeps its standard error and loses only the spare descriptor.
  const int error_file =
      options.separate_error ? ::memfd_create("stderr", MFD_CLOEXEC) : -1;
  if (options.separate_error && error_file < 0) return {};
  const pid_t pid = ::fork();
  // The child gives up its own copy of in[1]; with that open, its standard input would never reach
  // end of file. The parent closes out[1] for the same reason on the reading side.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(error_file >= 0 ? error_file : out[1], 2);
    ::close(in[1]);
    ::close(out[0]);
    ExecChild(argv, options);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!options.input.empty()) {
    const ssize_t n =
        ::write(in[1], options.input.data(), options.input.size());
    (void)n;
  }
  ::close(in[1]);
  RunResult result;
  Collect(out[0], pid, -1, options, result);
  ::close(out[0]);
  if (error_file >= 0) {
    result.error_output = ReadBack(error_file);
    ::close(error_file);
  }
  return result;
}

// The number of bytes the terminal echoes for `keys` (printable keys and
// line ends, the latter as CR LF).
std::size_t EchoLength(const std::string& keys) {
  std::size_t length = 0;
  for (const char c : keys) length += c == '\n' ? 2 : 1;
  return length;
}

// Types `keys` on the terminal and reads their echo back: once it has come,
// the line discipline holds the keys. False at the deadline.
bool TypeAhead(int master, const std::string& keys,
               std::chrono::steady_clock::time_point deadline) {
  if (::write(master, keys.data(), keys.size()) !=
      static_cast<ssize_t>(keys.size())) {
    return false;
  }
  std::size_t echoed = 0;
  const std::size_t wanted = EchoLength(keys);
  while (echoed < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    echoed += static_cast<std::size_t>(n);
  }
  return true;
}

RunResult RunOnTerminal(const std::vector<std::string>& argv,
                        const RunOptions& options) {
  int master = -1;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  // The child starts the program once the keys typed ahead are in.
  int go[2];
  if (::pipe(go) != 0) return {};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) std::_Exit(126);
    ::close(go[0]);
    ExecChild(argv, options);
  }
  ::close(go[0]);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  if (!options.input.empty() && !TypeAhead(master, options.input, deadline)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(go[1]);
    ::close(master);
    result.timed_out = true;
    return result;
  }
  const char byte = 1;
  const bool started = ::write(go[1], &byte, 1) == 1;
  ::close(go[1]);
  if (!started) ::kill(pid, SIGKILL);
  Collect(master, pid, master, options, result);
  ::close(master);
  return result;
}

}  // namespace

// With SIGPIPE ignored, writing to a child that has already gone fails with EPIPE instead of
// ending the test. The setting stays for the whole test process, and the child inherits it through
// exec.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const RunOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);
  return options.terminal ? RunOnTerminal(argv, options)
                          : RunOnPipes(argv, options);
}

std::string BuiltBinary(const std::string& name) {
  return std::string(VELK_BINARY_DIR) + "/" + name;
}

bool RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) !=
      0) {
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace velk::test
