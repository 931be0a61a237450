// The real velkscan binary's memory check on the host: its lines before
// every scan, and no bait left in the current directory or below $TMPDIR,
// where the baits' private directory is made, whether the run ends
// normally or is stopped by Ctrl-C at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

std::vector<std::string> Entries(const std::string& dir) {
  return testing::NamesIn(dir);
}

class ProbeBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeDir("work");
    tree_.MakeDir("tmp");
    tree_.MakeDir("scan");
    tree_.Write("scan/GAME.EXE", std::string(2000, 'g'));
  }
  testing::TempDir tree_;
};

TEST_F(ProbeBinaryTest, MemoryCheckLinesComeBeforeTheScan) {
  test::RunOptions options;
  options.working_directory = tree_ / "work";
  options.environment = {{"TMPDIR", tree_ / "tmp"}};
  const test::RunResult r = test::RunProgram(
      {test::BuiltBinary("velkscan"), tree_ / "scan"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> lines = testing::SplitLines(r.output, "\n");
  std::size_t at = 0;
  while (at < lines.size() && lines[at].rfind("Generic virus test: ", 0) != 0)
    ++at;
  ASSERT_LT(at + 2, lines.size()) << r.output;
  EXPECT_EQ(lines[at], "Generic virus test: -- OK! --");
  EXPECT_EQ(lines[at + 1], "");
  EXPECT_EQ(lines[at + 2], "\u25A0 Memory check passed! Now scanning \"" +
                               (tree_ / "scan") + "\"");
  EXPECT_EQ(r.output.find("activ!"), std::string::npos);
  EXPECT_TRUE(Entries(tree_ / "work").empty());
  EXPECT_TRUE(Entries(tree_ / "tmp").empty());
}

TEST_F(ProbeBinaryTest, NoPlaceForTheBaitsSkipsTheTestAndScans) {
  // No private directory can be made in $TMPDIR: the test is skipped, as
  // on a drive without room; the current directory does not matter.
  test::RunOptions options;
  options.working_directory = "/proc";
  options.environment = {{"TMPDIR", "/proc"}};
  const test::RunResult r = test::RunProgram(
      {test::BuiltBinary("velkscan"), tree_ / "scan"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("Generic virus test: -- ok! --\n\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Statistics"), std::string::npos);
}

// Starts the binary in `cwd` with $TMPDIR `tmp`, sends SIGINT after
// `delay`, and waits.
int RunAndInterrupt(const std::string& cwd, const std::string& tmp,
                    const std::string& scan, useconds_t delay) {
  const std::string binary = test::BuiltBinary("velkscan");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execl(binary.c_str(), binary.c_str(), scan.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return -1;
  ::usleep(delay);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(ProbeBinaryTest, CtrlCAtAnyMomentLeavesNoBait) {
  // The delays sweep the whole run, the bait test included; whenever the
  // signal lands, the current directory must be left as it was.
  for (useconds_t delay = 0; delay <= 6000; delay += 150) {
    SCOPED_TRACE(delay);
    const int status =
        RunAndInterrupt(tree_ / "work", tree_ / "tmp", tree_ / "scan", delay);
    const bool ended = (WIFEXITED(status) && (WEXITSTATUS(status) == 255 ||
                                              WEXITSTATUS(status) == 0)) ||
                       (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_TRUE(ended) << status;
    EXPECT_TRUE(Entries(tree_ / "work").empty());
    EXPECT_TRUE(Entries(tree_ / "tmp").empty());
  }
}

}  // namespace
}  // namespace velk
