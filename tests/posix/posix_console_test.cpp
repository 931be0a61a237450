// The host console on a pseudo-terminal and on pipes: colours, NO_COLOR,
// window size, keys, Ctrl-C, the terminal given back, closed pipes. Each
// case runs in a forked child, so that terminal settings and signal
// handlers never touch the test process.
#include "host/posix/posix_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/velkscan/posix_diagnostics.h"
#include "core/console/coloured_line.h"
#include "core/console/screen_reporter.h"
#include "core/console/text_format.h"
#include "core/guards/startup.h"
#include "host/posix/posix_system.h"

namespace velk::posix {
namespace {

struct ChildRun {
  std::string output;
  int status = 0;
  bool timed_out = false;

  [[nodiscard]] bool ExitedWith(int code) const {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
  }
};

// Called with what the child wrote so far; may answer on `input`.
using Driver = std::function<void(int input, const std::string& seen)>;

// Raw write to standard output, past the console's buffer.
void Report(const std::string& text) {
  (void)!::write(1, text.data(), text.size());
}

// The state of the terminal on standard input, as "icanon=.. echo=..".
std::string TerminalModes() {
  termios modes{};
  if (::tcgetattr(0, &modes) != 0) return "no terminal";
  return "icanon=" + std::to_string((modes.c_lflag & ICANON) != 0) +
         " echo=" + std::to_string((modes.c_lflag & ECHO) != 0) +
         " isig=" + std::to_string((modes.c_lflag & ISIG) != 0);
}

char* g_argv[] = {const_cast<char*>("velkscan"), nullptr};

// A child starts with the signals as an interactive shell hands them over,
// whatever the test runner inherited.
void DefaultSignals() {
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE}) {
    ::signal(s, SIG_DFL);
  }
}

// The test runner's own buffered output must not reach a child's.
void FlushBeforeFork() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// Waits until every writer of the pipe whose reading end is `fd` has
// closed it.
void WaitForEnd(int fd) {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// Reads a child's output from `output_fd` until it ends, then reaps it.
ChildRun Collect(pid_t child, int output_fd, int input_fd,
                 const Driver& driver) {
  ChildRun run;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    pollfd ready{output_fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(output_fd, chunk, sizeof chunk);
    if (n <= 0) break;  // EOF on a pipe, EIO on a pty whose child is gone
    run.output.append(chunk, static_cast<std::size_t>(n));
    if (driver) driver(input_fd, run.output);
  }
  ::waitpid(child, &run.status, 0);
  return run;
}

struct PtyOptions {
  unsigned short columns = 80;
  unsigned short rows = 24;
  const char* no_color = nullptr;  // NO_COLOR for the child, unset if null
};

ChildRun RunOnPty(const std::function<void()>& body, PtyOptions options = {},
                  const Driver& driver = {}) {
  winsize size{};
  size.ws_col = options.columns;
  size.ws_row = options.rows;
  int master = -1;
  FlushBeforeFork();
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    DefaultSignals();
    if (options.no_color != nullptr) {
      ::setenv("NO_COLOR", options.no_color, 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    body();
    std::_Exit(0);
  }
  EXPECT_GT(child, 0);
  ChildRun run = Collect(child, master, master, driver);
  ::close(master);
  return run;
}

// Standard output a pipe; standard input a pipe holding `input`.
ChildRun RunOnPipes(const std::function<void()>& body,
                    const std::string& input = "", bool close_output = false) {
  int out[2], in[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(in), 0);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  FlushBeforeFork();
  // With the output closed, the body starts once the reader is gone.
  int reader_gone[2];
  EXPECT_EQ(::pipe(reader_gone), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(in[0], 0);
    ::close(out[0]);
    ::close(out[1]);
    ::close(in[0]);
    ::close(reader_gone[1]);
    if (close_output) WaitForEnd(reader_gone[0]);
    ::close(reader_gone[0]);
    DefaultSignals();
    ::setenv("NO_COLOR", "", 1);
    body();
    std::_Exit(0);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (close_output) ::close(out[0]);
  ::close(reader_gone[0]);
  ::close(reader_gone[1]);
  ChildRun run;
  if (close_output) {
    ::waitpid(child, &run.status, 0);
  } else {
    run = Collect(child, out[0], -1, {});
    ::close(out[0]);
  }
  return run;
}

// Standard output and standard error as one regular file (2>&1), read
// back once the child has ended.
ChildRun RunToFile(const std::function<void()>& body) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  const int fd = ::fileno(file);
  FlushBeforeFork();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    DefaultSignals();
    body();
    std::_Exit(0);
  }
  ChildRun run;
  ::waitpid(child, &run.status, 0);
  char bytes[4096];
  ssize_t n = 0;
  for (off_t at = 0; (n = ::pread(fd, bytes, sizeof bytes, at)) > 0; at += n) {
    run.output.append(bytes, static_cast<std::size_t>(n));
  }
  std::fclose(file);
  return run;
}

// Sends `keys` once the child has written `marker`.
Driver SendAfter(const std::string& marker, const std::string& keys) {
  auto sent = std::make_shared<bool>(false);
  return [=](int input, const std::string& seen) {
    if (*sent || seen.find(marker) == std::string::npos) return;
    *sent = true;
    (void)!::write(input, keys.data(), keys.size());
  };
}

TEST(PosixConsole, TerminalGetsOneColourSequencePerChange) {
  const ChildRun run = RunOnPty(
      [] {
        PosixSystem system(1, g_argv);
        PosixConsole console(system);
        WriteColouredLine(console, TitleBar("X", console));
        console.Write("plain");
        console.WriteLine();
        system.Exit(0);
      },
      {.columns = 20});
  ASSERT_FALSE(run.timed_out);
  EXPECT_TRUE(run.ExitedWith(0));
  // Width 18: 13 frame and text characters and 5 "─".
  const std::string blue = "\x1B[94m", cyan = "\x1B[36m",
                    light_cyan = "\x1B[96m", grey = "\x1B[39m";
  const std::string expected =
      blue + "\u2500\u2500" + cyan + "-" + blue + "\u2500\u2550" + light_cyan +
      "[" + cyan + " " + grey + "X" + cyan + " " + light_cyan + "]" + blue +
      "\u2550" + cyan + "-" + blue + "\u2500\u2500\u2500\u2500\u2500\u2500" +
      "\r\n" + grey + "plain\r\n";
  EXPECT_EQ(run.output, expected);
}

TEST(PosixConsole, ColourNumbersMapToTheAnsiColours) {
  const ChildRun run = RunOnPty([] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    for (std::uint8_t colour = 0; colour < 16; ++colour) {
      console.SetForeground(colour);
      console.Write("x");
    }
    console.WriteLine();
    system.Exit(0);
  });
  const std::string expected =
      "\x1B[30mx\x1B[34mx\x1B[32mx\x1B[36mx\x1B[31mx\x1B[35mx\x1B[33mx"
      "\x1B[39mx\x1B[90mx\x1B[94mx\x1B[92mx\x1B[96mx\x1B[91mx\x1B[95mx"
      "\x1B[93mx\x1B[97mx\r\n\x1B[0m";  // the colour reset at exit
  EXPECT_EQ(run.output, expected);
}

TEST(PosixConsole, NoColorTurnsColoursOffButKeepsTheTerminal) {
  struct Case {
    const char* name;
    const char* no_color;
    bool colours;
  };
  const Case cases[] = {
      {"unset", nullptr, true},
      {"set", "1", false},
      {"empty counts as unset", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunOnPty(
        [] {
          PosixSystem system(1, g_argv);
          PosixConsole console(system);
          console.SetForeground(14);
          console.Write("abc");
          console.ClearToLineEnd();
          console.Write("\r");
          Report(console.ProgressWanted() ? "progress" : "none");
          system.Exit(0);
        },
        {.no_color = c.no_color});
    EXPECT_EQ(run.output.find("\x1B[93m") != std::string::npos, c.colours);
    EXPECT_NE(run.output.find("abc\x1B[K\r"), std::string::npos);
    EXPECT_NE(run.output.find("progress"), std::string::npos);
  }
}

TEST(PosixConsole, WindowIsTheTerminalSize) {
  struct Case {
    unsigned short columns, rows;
    int right, bottom;
  };
  const Case cases[] = {
      {80, 24, 79, 23}, {132, 50, 131, 49}, {300, 300, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const ChildRun run = RunOnPty(
        [] {
          PosixSystem system(1, g_argv);
          PosixConsole console(system);
          const ConsoleWindowRect w = console.ConsoleWindow();
          Report(std::to_string(w.left) + "," + std::to_string(w.top) + "," +
                 std::to_string(w.right) + "," + std::to_string(w.bottom));
          system.Exit(0);
        },
        {.columns = c.columns, .rows = c.rows});
    EXPECT_EQ(run.output, "0,0," + std::to_string(c.right) + "," +
                              std::to_string(c.bottom));
  }
}

TEST(PosixConsole, PipeGetsPlainTextOnly) {
  const ChildRun run = RunOnPipes(
      [] {
        PosixSystem system(1, g_argv);
        PosixConsole console(system);
        WriteColouredLine(console, TitleBar("", console));
        console.SetForeground(14);
        console.Write("progress\a");
        console.ClearToLineEnd();
        console.Write("\r");
        console.MoveCursor(1, 1);
        console.StartTone(470);
        console.StopTone();
        console.Write(console.ProgressWanted() ? "wanted" : "unwanted");
        console.Write(console.KeyWaiting() ? " key" : " no key");
        console.Write(console.WaitKey() == '\x1B' ? " esc" : " read");
        console.WriteLine();
        system.Exit(0);
      },
      "typed ahead");
  EXPECT_TRUE(run.ExitedWith(0));
  EXPECT_EQ(run.output.find('\x1B'), std::string::npos);
  EXPECT_EQ(run.output.find('\a'), std::string::npos);
  std::string bar = "\u2500\u2500-\u2500\u2550[  ]\u2550-\u2500";
  for (int i = 0; i < 66; ++i) bar += "\u2500";
  EXPECT_EQ(run.output, bar + "\nprogress\runwanted no key esc\n");
}

TEST(PosixConsole, TracksTheCursorColumnOnATerminal) {
  const auto body = [] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    std::string columns;
    const auto note = [&] {
      columns += std::to_string(console.CursorColumn()) + " ";
    };
    note();
    console.Write("abc");
    note();
    console.Write("\b");
    note();
    console.Write("\r");
    note();
    console.Write("\u00E4\u2500\u25A0");  // three characters, eight bytes
    note();
    console.Write(std::string(17, 'x').c_str());  // reaches column 21
    note();
    console.WriteLine();
    note();
    Report("[" + columns + "]");
    system.Exit(0);
  };
  // On a 20-column terminal the 20th character wraps (off a terminal,
  // where there is no edge, the contract has the same text).
  const ChildRun pty = RunOnPty(body, {.columns = 20});
  EXPECT_NE(pty.output.find("[1 4 3 1 4 1 1 ]"), std::string::npos);
}

TEST(PosixConsole, TextCannotSendEscapeSequences) {
  const ChildRun run = RunOnPty([] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    console.Write(
        "a\x1B[2J\u009B1m\x0E\xFF"
        "b\u202Ec\u2067d");
    console.WriteLine();
    system.Exit(0);
  });
  EXPECT_EQ(run.output, "a?[2J?1m??b?c?d\r\n");
}

TEST(PosixConsole, KeyWaitingTakesNothingAndKeysStayQueued) {
  const ChildRun run = RunOnPty(
      [] {
        PosixSystem system(1, g_argv);
        PosixConsole console(system);
        Report("modes " + TerminalModes() + "\n");
        Report("READY\n");
        for (int i = 0; i < 5000 && !console.KeyWaiting(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Report(console.KeyWaiting() ? "waiting\n" : "nothing\n");
        console.Restore();
        char key = 0;
        Report(::read(0, &key, 1) == 1 && key == 'q' ? "still queued\n"
                                                     : "lost\n");
      },
      {}, SendAfter("READY", "q"));
  ASSERT_FALSE(run.timed_out);
  EXPECT_NE(run.output.find("modes icanon=0 echo=0 isig=1"), std::string::npos);
  // Nothing echoed between the prompt and the answer.
  EXPECT_NE(run.output.find("READY\r\nwaiting\r\nstill queued"),
            std::string::npos)
      << run.output;
}

TEST(PosixConsole, WaitKeyGivesExtendedKeysAsZeroAndASecondCode) {
  const ChildRun run = RunOnPty(
      [] {
        PosixSystem system(1, g_argv);
        PosixConsole console(system);
        Report("READY\n");
        std::string codes;
        for (int i = 0; i < 9; ++i) {
          codes +=
              std::to_string(static_cast<unsigned char>(console.WaitKey()));
          codes += " ";
        }
        Report("[" + codes + "]\n");
      },
      {}, SendAfter("READY", "y\x1B[A\x1BOP\x1B[6~\r\u00E4"));
  ASSERT_FALSE(run.timed_out);
  // y, up (0 72), F1 (0 59), page down (0 81), Enter (13), ä (132).
  EXPECT_NE(run.output.find("[121 0 72 0 59 0 81 13 132 ]"), std::string::npos)
      << run.output;
}

TEST(PosixConsole, TerminalIsGivenBackAtExit) {
  const ChildRun run = RunOnPty([] {
    PosixSystem system(1, g_argv);
    // Registered first, so it runs after the console's own procedure.
    system.RegisterExitProc([](void*) { Report("after " + TerminalModes()); },
                            nullptr);
    PosixConsole console(system);
    Report("during " + TerminalModes() + "\n");
    console.SetForeground(12);
    console.Write("red");
    system.Exit(3);
  });
  EXPECT_TRUE(run.ExitedWith(3));
  EXPECT_NE(run.output.find("during icanon=0 echo=0"), std::string::npos);
  EXPECT_NE(run.output.find("\x1B[91mred\x1B[0mafter icanon=1 echo=1"),
            std::string::npos)
      << run.output;
}

TEST(PosixConsole, CtrlCEndsTheProgramAtTheNextConsoleOperation) {
  enum class Next { kWrite, kKeyWaiting, kProgressWanted, kWaitKey };
  struct Case {
    const char* name;
    Next next;
  };
  const Case cases[] = {{"write", Next::kWrite},
                        {"key poll", Next::kKeyWaiting},
                        {"progress poll", Next::kProgressWanted},
                        {"key wait", Next::kWaitKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Next next = c.next;
    const ChildRun run = RunOnPty(
        [next] {
          PosixSystem system(1, g_argv);
          system.RegisterExitProc(
              [](void*) { Report("after " + TerminalModes()); }, nullptr);
          PosixConsole console(system);
          ScreenReporter reporter(console, PathRules{});
          BreakReport report;
          InstallBreakReport(system, console, reporter, report);
          console.Write("scanning");
          console.Flush();
          Report("READY");
          for (int i = 0; i < 5000; ++i) {
            switch (next) {
              case Next::kWrite:
                console.Write("");
                break;
              case Next::kKeyWaiting:
                (void)console.KeyWaiting();
                break;
              case Next::kProgressWanted:
                (void)console.ProgressWanted();
                break;
              case Next::kWaitKey:
                (void)console.WaitKey();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          Report("no break");
        },
        {}, SendAfter("READY", "\x03"));
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.ExitedWith(255)) << run.status;
    EXPECT_NE(run.output.find("READY^C\r\nafter icanon=1 echo=1"),
              std::string::npos)
        << run.output;
  }
}

TEST(PosixConsole, CtrlCWorksWithPipes) {
  const ChildRun run = RunOnPipes([] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    ScreenReporter reporter(console, PathRules{});
    BreakReport report;
    InstallBreakReport(system, console, reporter, report);
    console.Write("line");
    console.WriteLine();
    ::raise(SIGINT);
    console.Write("never");
    console.WriteLine();
  });
  EXPECT_TRUE(run.ExitedWith(255));
  EXPECT_EQ(run.output, "line\n^C\n");
}

// A held Ctrl-C waits through output and key polls and ends the program
// at the release; a key wait honours it at once, held or not.
TEST(PosixConsole, AHeldCtrlCWaitsForTheReleaseButNotForAKeyWait) {
  for (const bool key_wait : {false, true}) {
    SCOPED_TRACE(key_wait ? "key wait" : "release");
    const ChildRun run = RunOnPty([key_wait] {
      PosixSystem system(1, g_argv);
      PosixConsole console(system);
      ScreenReporter reporter(console, PathRules{});
      BreakReport report;
      InstallBreakReport(system, console, reporter, report);
      console.HoldBreak();
      ::raise(SIGINT);
      console.Write("held");
      (void)console.KeyWaiting();
      (void)console.ProgressWanted();
      console.WriteLine();
      if (key_wait) (void)console.WaitKey();
      console.Write("released");
      console.ReleaseBreak();
      console.Write("never");
      console.WriteLine();
    });
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.ExitedWith(255)) << run.status;
    EXPECT_EQ(run.output,
              key_wait ? "held\r\n^C\r\n" : "held\r\nreleased^C\r\n");
  }
}

// The signals a console takes over, as "handler,..." of their actions.
std::string SignalActions() {
  std::string actions;
  for (const int s :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGWINCH, SIGPIPE}) {
    struct sigaction action {};
    ::sigaction(s, nullptr, &action);
    actions +=
        std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) +
        ",";
  }
  return actions;
}

// A console that went away gives the signals back as it found them, and
// the next one takes them over again, even in a child that set them to
// their defaults in between, as every test of this file does.
TEST(PosixConsole, EachConsoleTakesTheSignalsAndGivesThemBack) {
  const ChildRun run = RunOnPipes([] {
    const std::string before = SignalActions();
    {
      PosixSystem first(1, g_argv);
      PosixConsole console(first);
      Report(SignalActions() == before ? "not taken\n" : "taken\n");
    }
    Report(SignalActions() == before ? "given back\n" : "left behind\n");
    DefaultSignals();
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    ScreenReporter reporter(console, PathRules{});
    BreakReport report;
    InstallBreakReport(system, console, reporter, report);
    console.Write("line");
    console.WriteLine();
    ::raise(SIGINT);
    console.Write("never");
    console.WriteLine();
  });
  EXPECT_TRUE(run.ExitedWith(255)) << run.status;
  EXPECT_EQ(run.output, "taken\ngiven back\nline\n^C\n");
}

TEST(PosixConsole, TerminationSignalsGiveTheTerminalBack) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    int master = -1;
    FlushBeforeFork();
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
      DefaultSignals();
      PosixSystem system(1, g_argv);
      PosixConsole console(system);
      console.SetForeground(14);
      console.Write("busy");
      console.Flush();
      Report("READY");
      for (;;) ::pause();
    }
    const pid_t target = child;
    ChildRun run =
        Collect(child, master, master,
                [target, signal_number, sent = false](
                    int, const std::string& seen) mutable {
                  if (sent || seen.find("READY") == std::string::npos) return;
                  sent = true;
                  ::kill(target, signal_number);
                });
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), signal_number);
    EXPECT_NE(run.output.find("busyREADY\x1B[0m"), std::string::npos)
        << run.output;
    termios modes{};
    ASSERT_EQ(::tcgetattr(master, &modes), 0);
    EXPECT_NE(modes.c_lflag & ICANON, 0u);
    EXPECT_NE(modes.c_lflag & ECHO, 0u);
    ::close(master);
  }
}

// Ctrl-Z: while stopped the shell has its terminal settings; going on,
// the program has its key mode and its colour again. The console runs in
// a process group of its own below the session leader, as a shell's job
// does, so that the stop is not discarded.
TEST(PosixConsole, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  const ChildRun run = RunOnPty(
      [] {
        const pid_t job = ::fork();
        if (job == 0) {
          ::setpgid(0, 0);
          while (::tcgetpgrp(0) != ::getpgrp()) ::usleep(1000);
          PosixSystem system(1, g_argv);
          PosixConsole console(system);
          console.SetForeground(14);
          console.Write("busy");
          console.Flush();
          Report("READY\n");
          const char key = console.WaitKey();
          Report("resumed " + TerminalModes() + " key=" + key + "\n");
          console.Write("again");
          console.WriteLine();
          system.Exit(0);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(0, job);
        int status = 0;
        ::waitpid(job, &status, WUNTRACED);
        Report(WIFSTOPPED(status) ? "stopped " + TerminalModes() + "\n"
                                  : "not stopped\n");
        ::kill(job, SIGCONT);
        ::waitpid(job, &status, 0);
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
      },
      {},
      [step = 0](int input, const std::string& seen) mutable {
        // The whole line first: Ctrl-Z drops output still on its way.
        if (step == 0 && seen.find("READY\r\n") != std::string::npos) {
          step = 1;
          (void)!::write(input, "\x1A", 1);  // Ctrl-Z
        } else if (step == 1 && seen.find("stopped") != std::string::npos) {
          step = 2;
          (void)!::write(input, "k", 1);
        }
      });
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_TRUE(run.ExitedWith(0)) << run.output;
  EXPECT_NE(run.output.find("\x1B[93mbusyREADY\r\n\x1B[0m"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("stopped icanon=1 echo=1"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("resumed icanon=0 echo=0 isig=1 key=k\r\n"
                            "\x1B[93magain"),
            std::string::npos)
      << run.output;
}

TEST(PosixConsole, ClosedOutputPipeDoesNotEndTheProgram) {
  const ChildRun run = RunOnPipes(
      [] {
        PosixSystem system(1, g_argv);
        PosixConsole console(system);
        for (int i = 0; i < 1000; ++i) {
          console.Write("a line nobody reads");
          console.WriteLine();
        }
        system.Exit(7);
      },
      "", /*close_output=*/true);
  EXPECT_TRUE(run.ExitedWith(7)) << run.status;
}

// Output that cannot be written: only a closed pipe stops the walk (as a
// key does); a full disk or a closed descriptor loses the output, never
// the work, and the run that would end with 0 ends with 5. Each case runs
// in a child whose standard output is set up as named; the child ends
// with 99 when KeyWaiting does not answer as expected.
TEST(PosixConsole, LostOutputNeverStopsTheWalkAndEndsWithItsOwnCode) {
  enum class Output { kClosedPipe, kFullDisk, kClosedDescriptor };
  struct Case {
    const char* name;
    Output output;
    bool stops_walk;
    int code;      // given to Exit
    int expected;  // the process's exit code
  };
  const Case cases[] = {
      {"closed pipe", Output::kClosedPipe, true, 0, 0},
      {"full disk", Output::kFullDisk, false, 0, 5},
      {"closed descriptor", Output::kClosedDescriptor, false, 0, 5},
      {"a code of its own stays", Output::kFullDisk, false, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Ends once the parent, the pipe's last reader, has closed its end.
    int reader_gone[2];
    ASSERT_EQ(::pipe(reader_gone), 0);
    FlushBeforeFork();
    const pid_t child = ::fork();
    if (child == 0) {
      DefaultSignals();
      ::close(pipe_ends[1 - (c.output == Output::kClosedPipe)]);
      ::close(reader_gone[1]);
      switch (c.output) {
        case Output::kClosedPipe:
          ::dup2(pipe_ends[1], 1);
          ::close(pipe_ends[1]);
          WaitForEnd(reader_gone[0]);
          break;
        case Output::kFullDisk:
          ::dup2(::open("/dev/full", O_WRONLY), 1);
          break;
        case Output::kClosedDescriptor:
          ::close(1);
          break;
      }
      PosixSystem system(1, g_argv);
      PosixConsole console(system);
      // Nothing the program opens may take the closed descriptor's place.
      if (::fcntl(1, F_GETFD) < 0) std::_Exit(98);
      for (int i = 0; i < 100; ++i) {
        console.Write("a line nobody reads");
        console.WriteLine();
      }
      if (console.KeyWaiting() != c.stops_walk) std::_Exit(99);
      system.Exit(c.code);
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::close(reader_gone[0]);
    ::close(reader_gone[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.expected);
  }
}

TEST(PosixConsole, ProgressLinesAreWantedAtABoundedRate) {
  const ChildRun run = RunOnPty([] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    std::string answers;
    answers += console.ProgressWanted() ? "1" : "0";
    answers += console.ProgressWanted() ? "1" : "0";
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    answers += console.ProgressWanted() ? "1" : "0";
    Report("[" + answers + "]");
  });
  EXPECT_NE(run.output.find("[101]"), std::string::npos) << run.output;
}

TEST(PosixConsole, MoveCursorOnATerminalUsesTheColumnAndRelativeRows) {
  const ChildRun run = RunOnPty([] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    console.WriteLine();
    console.WriteLine();
    console.Write("x");
    const std::uint8_t column = console.CursorColumn();
    const std::uint8_t row = console.CursorRow();
    console.MoveCursor(10, 1);
    console.MoveCursor(0, 1);   // outside: ignored
    console.MoveCursor(81, 1);  // outside: ignored
    console.MoveCursor(column, row);
    console.Flush();
    Report("[" + std::to_string(column) + "," + std::to_string(row) + "]");
  });
  EXPECT_EQ(run.output, "\r\n\r\nx\x1B[10G\x1B[2A\x1B[2G\x1B[2B[2,3]");
}

// Lines held for a regular file (a run that writes nothing) reach it on
// every way out but SIGKILL: the exit procedures, Ctrl-C, and the handlers
// of SIGTERM and SIGHUP. The raw "mark" comes first because the lines
// were held until then.
TEST(PosixConsole, HeldLinesReachTheFileOnEveryWayOut) {
  enum class End { kExit, kCtrlC, kTerminate, kHangUp };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {{"exit procedures", End::kExit},
                        {"Ctrl-C", End::kCtrlC},
                        {"SIGTERM", End::kTerminate},
                        {"SIGHUP", End::kHangUp}};
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunToFile([&c] {
      PosixSystem system(1, g_argv);
      PosixConsole console(system);
      console.HoldLines();
      for (int i = 0; i < 400; ++i) {
        console.Write("line " + std::to_string(i));
        console.WriteLine();
      }
      Report("mark\n");
      switch (c.end) {
        case End::kExit:
          system.Exit(3);
          break;
        case End::kCtrlC:
          ::raise(SIGINT);
          console.Write("never");
          break;
        case End::kTerminate:
          ::raise(SIGTERM);
          break;
        case End::kHangUp:
          ::raise(SIGHUP);
          break;
      }
      std::_Exit(99);
    });
    EXPECT_EQ(run.output, "mark\n" + lines);
    switch (c.end) {
      case End::kExit:
        EXPECT_TRUE(run.ExitedWith(3)) << run.status;
        break;
      case End::kCtrlC:
        EXPECT_TRUE(run.ExitedWith(255)) << run.status;
        break;
      case End::kTerminate:
      case End::kHangUp:
        EXPECT_TRUE(WIFSIGNALED(run.status)) << run.status;
        break;
    }
  }
}

// More lines than the held array takes, with a diagnostic on standard
// error (the same file) between them: every line once, in the order
// written.
TEST(PosixConsole, HeldLinesKeepTheirOrderWithStandardError) {
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    expected += "line " + std::to_string(i) + "\n";
    if (i == 1500) expected += "diagnostic\n";
  }
  const ChildRun run = RunToFile([] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    StandardErrorSink diagnostics(2, &console);
    console.HoldLines();
    for (int i = 0; i < 3000; ++i) {
      console.Write("line " + std::to_string(i));
      console.WriteLine();
      if (i == 1500) diagnostics.WriteLine(std::string_view("diagnostic"));
    }
    ::raise(SIGTERM);
    std::_Exit(99);
  });
  EXPECT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(run.output, expected);
}

// A pipe's reader and a terminal see each line as it is written, whoever
// asked for lines to be held.
TEST(PosixConsole, OnlyARegularFileHoldsLines) {
  const auto body = [] {
    PosixSystem system(1, g_argv);
    PosixConsole console(system);
    console.HoldLines();
    console.Write("line");
    console.WriteLine();
    Report("mark");
  };
  EXPECT_EQ(RunOnPipes(body).output, "line\nmark");
  EXPECT_EQ(RunOnPty(body).output, "line\r\nmark");
}

}  // namespace
}  // namespace velk::posix
