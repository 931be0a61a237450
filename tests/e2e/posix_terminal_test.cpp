// The real velkscan and the user's terminal: keys are taken only from the
// terminal the screen goes to (in `velkscan DIR | less` they are the
// pager's, and so are the terminal's settings), and a dumb terminal gets
// no control sequence at all. Also the sample writer's --help.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "sample_tree.h"
#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace samples = velk::samples;

// A tree of programs, every `infected_every`-th infected (0: none).
void WriteSamples(const std::string& dir, std::size_t files,
                  std::size_t infected_every) {
  samples::TreeOptions options;
  options.dir = dir;
  options.files = files;
  options.infected_every = infected_every;
  options.seed = 5;
  const samples::TreeResult tree = samples::WriteTree(options);
  ASSERT_TRUE(tree.ok) << tree.error;
}

// What a terminal that knows only the carriage return and the new line
// shows of `text`, row by row, the spaces at a row's end taken off.
std::vector<std::string> ScreenRows(const std::string& text) {
  std::vector<std::string> rows;
  std::string row;
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
      row.clear();
      column = 0;
    } else {
      if (column < row.size()) {
        row[column] = c;
      } else {
        row += c;
      }
      ++column;
    }
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

// On a dumb terminal the progress line is drawn with carriage returns and
// wiped with spaces: what stays on the screen is what a pipe gets, and
// not one escape byte is sent. A clean tree leaves the last progress line
// to be wiped before the statistics; an infected one covers them with
// result lines.
TEST(PosixTerminal, DumbTerminalGetsTheScreenWithoutControlSequences) {
  struct Case {
    const char* name;
    std::size_t infected_every;
  };
  const Case cases[] = {{"infected tree", 5}, {"clean tree", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir temp;
    WriteSamples(temp / "tree", 300, c.infected_every);
    const std::vector<std::string> argv = {test::BuiltBinary("velkscan"),
                                           temp / "tree"};
    test::RunOptions dumb;
    dumb.terminal = true;
    dumb.environment = {{"TERM", "dumb"}};
    dumb.unset_environment = {"NO_COLOR"};
    const test::RunResult on_terminal = test::RunProgram(argv, dumb);
    const test::RunResult on_pipe = test::RunProgram(argv);
    ASSERT_FALSE(on_terminal.timed_out);
    EXPECT_EQ(on_terminal.exit_code, 0) << on_terminal.output;
    EXPECT_EQ(on_terminal.output.find('\x1b'), std::string::npos)
        << on_terminal.output;
    // The first entry always gets a progress line: a carriage return
    // that no new line follows.
    bool progress = false;
    for (std::size_t at = on_terminal.output.find('\r');
         at != std::string::npos && !progress;
         at = on_terminal.output.find('\r', at + 1)) {
      progress = at + 1 < on_terminal.output.size() &&
                 on_terminal.output[at + 1] != '\n';
    }
    EXPECT_TRUE(progress) << on_terminal.output;
    EXPECT_EQ(ScreenRows(on_terminal.output), ScreenRows(on_pipe.output));
  }
}

// The device-error prompt is drawn on the bottom row by cursor moves, which
// a dumb terminal cannot take: a device error fails at once, as without a
// terminal, and the scan goes on. (A lasting fault: a prompt would wait
// for ever.)
TEST(PosixTerminal, DumbTerminalIsNotAskedToRetryADeviceError) {
  testing::TempDir temp;
  temp.MakeDir("tree");
  temp.Write("tree/GAME.EXE", std::string(1000, 'x'));
  test::RunOptions options;
  options.terminal = true;
  options.environment = {{"TERM", "dumb"},
                         {"VELK_HOST_FAULTS", "read:EIO:-1:GAME"}};
  options.timeout = std::chrono::seconds{30};
  const test::RunResult run = test::RunProgram(
      {test::BuiltBinary("tests/velkscan-faults"), temp / "tree"}, options);
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Retry"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("1 files checked."), std::string::npos)
      << run.output;
}

// How the screen leaves the program in a pipeline: into a pipe (to a
// pager), or onto another terminal than the one its input comes from.
enum class Screen { kPipe, kOtherTerminal };

struct PipelineRun {
  int exit_code = -1;
  std::string output;
  bool modes_kept_while_running = false;
  bool modes_kept_after = false;  // the pager's own, set during the run
  int keys_left = -1;             // bytes still waiting on the terminal
};

tcflag_t KeyModes(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return ~tcflag_t{0};
  return modes.c_lflag & (ICANON | ECHO);
}

// Runs velkscan with standard input (and error) on a terminal it owns, in
// the foreground, and the screen elsewhere. Once the screen has begun,
// with the program held by the pipe it cannot empty, the terminal is
// given the modes a pager sets and a key is pressed on it.
PipelineRun RunInPipeline(const std::vector<std::string>& argv, Screen screen) {
  PipelineRun run;
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  int reader = -1;
  int writer = -1;
  if (screen == Screen::kPipe) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    reader = ends[0];
    writer = ends[1];
    // One page: the program waits for the reader after a few dozen lines.
    (void)::fcntl(writer, F_SETPIPE_SZ, 4096);
  } else {
    EXPECT_EQ(::openpty(&reader, &writer, nullptr, nullptr, &size), 0);
  }
  const tcflag_t started_with = KeyModes(slave);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);  // its terminal, its group in front
    ::dup2(slave, 0);
    ::dup2(writer, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(reader);
    ::setenv("TERM", "xterm", 1);
    ::unsetenv("NO_COLOR");
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  }
  ::close(writer);
  pollfd begun{reader, POLLIN, 0};
  EXPECT_EQ(::poll(&begun, 1, 60000), 1) << "the screen never began";
  run.modes_kept_while_running = KeyModes(slave) == started_with;
  termios pager{};
  ::tcgetattr(slave, &pager);
  pager.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  ::tcsetattr(slave, TCSANOW, &pager);
  (void)!::write(master, "x", 1);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd ready{reader, POLLIN, 0};
    if (::poll(&ready, 1, 100) < 0 ||
        std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    char chunk[4096];
    const ssize_t n = ::read(reader, chunk, sizeof chunk);
    // End of the pipe, or EIO from a terminal whose writer is gone.
    if (n <= 0 && !(n < 0 && errno == EINTR)) break;
    if (n > 0) run.output.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.modes_kept_after = KeyModes(slave) == (pager.c_lflag & (ICANON | ECHO));
  pollfd key{slave, POLLIN, 0};
  if (::poll(&key, 1, 10000) == 1) {
    int waiting = 0;
    if (::ioctl(slave, FIONREAD, &waiting) == 0) run.keys_left = waiting;
  }
  ::close(reader);
  ::close(slave);
  ::close(master);
  return run;
}

// `velkscan /usr --exit-code | less`: the key is the pager's. The walk
// goes on to the end of the tree, the key stays unread, and the terminal
// keeps the modes the pager gave it, neither changed while the scan runs
// nor put back to what they were when it started.
TEST(PosixTerminal, KeysOfAnotherTerminalNeverStopTheWalk) {
  struct Case {
    const char* name;
    Screen screen;
  };
  const Case cases[] = {{"screen into a pipe", Screen::kPipe},
                        {"screen on another terminal", Screen::kOtherTerminal}};
  testing::TempDir temp;
  WriteSamples(temp / "tree", 2000, 2);
  const std::vector<std::string> argv = {test::BuiltBinary("velkscan"),
                                         temp / "tree", "--exit-code"};
  const testing::Totals whole =
      testing::ReadTotals(test::RunProgram(argv).output);
  ASSERT_GT(whole.files, 2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PipelineRun run = RunInPipeline(argv, c.screen);
    EXPECT_EQ(run.exit_code, 1) << "6 is a walk stopped by a key";
    EXPECT_EQ(testing::ReadTotals(testing::StripAnsi(run.output)).files,
              whole.files);
    EXPECT_TRUE(run.modes_kept_while_running);
    EXPECT_TRUE(run.modes_kept_after);
    EXPECT_EQ(run.keys_left, 1);
  }
}

// Help asked for is an answer, on standard output; a bad command line is
// an error, on standard error.
TEST(VelkscanSamples, HelpGoesToStandardOutputAndErrorsToStandardError) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool usage_on_output;
  };
  const Case cases[] = {
      {{"--help"}, 0, true}, {{"-h"}, 0, true},    {{}, 2, false},
      {{"bogus"}, 2, false}, {{"file"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::vector<std::string> argv = {
        test::BuiltBinary("tools/velkscan-samples/velkscan-samples")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::RunOptions options;
    options.separate_error = true;
    const test::RunResult run = test::RunProgram(argv, options);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::string& usage =
        c.usage_on_output ? run.output : run.error_output;
    const std::string& other =
        c.usage_on_output ? run.error_output : run.output;
    EXPECT_EQ(usage.rfind("usage: velkscan-samples file KIND OUT", 0), 0u)
        << usage;
    EXPECT_NE(usage.find("velkscan-samples --help"), std::string::npos);
    EXPECT_EQ(other, "");
  }
}

}  // namespace
}  // namespace velk
