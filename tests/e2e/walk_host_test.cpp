// The real program walking real trees: links, FIFOs, deep and over-long
// paths, hostile names, dot-directories and a key stop on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

using testing::ReadTotals;
using testing::Totals;

class HostWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = temp_.Path();
    root_ = base_ / "tree";
    fs::create_directory(root_);
  }

  static void WriteFile(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
  }

  test::RunResult Scan(const std::vector<std::string>& switches = {},
                       test::RunOptions options = {}) {
    std::vector<std::string> argv{test::BuiltBinary("velkscan"),
                                  root_.string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    options.working_directory = base_.string();
    if (options.timeout == std::chrono::milliseconds{60000}) {
      options.timeout = std::chrono::seconds{30};
    }
    return test::RunProgram(argv, options);
  }

  testing::TempDir temp_;
  fs::path base_;
  fs::path root_;
};

TEST_F(HostWalk, NeverFollowsSymbolicLinks) {
  WriteFile(root_ / "GAME.EXE", 1000);
  fs::create_directory(root_ / "SUB");
  WriteFile(root_ / "SUB" / "TOOL.COM", 1000);
  fs::create_directory_symlink(root_, root_ / "LOOP");
  fs::create_directory_symlink("..", root_ / "SUB" / "BACK");
  WriteFile(base_ / "OUTSIDE.EXE", 2000);
  fs::create_symlink(base_ / "OUTSIDE.EXE", root_ / "LINK.EXE");
  fs::create_symlink(base_ / "MISSING.EXE", root_ / "DANGLING.EXE");

  const test::RunResult run = Scan({"-r"});
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadTotals(run.output).files, 2) << run.output;
  EXPECT_EQ(fs::file_size(base_ / "OUTSIDE.EXE"), 2000u);
  EXPECT_TRUE(fs::is_symlink(root_ / "LINK.EXE"));
}

TEST_F(HostWalk, CountsAFifoNamedLikeAProgramWithoutOpeningIt) {
  ASSERT_EQ(::mkfifo((root_ / "PIPE.EXE").c_str(), 0600), 0);
  const test::RunResult run = Scan({"-a"});
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadTotals(run.output).files, 1) << run.output;
}

// Disk images past 2 GB count with their whole size in the megabyte
// figure, though no listing can give their size in 32 bits.
TEST_F(HostWalk, CountsTheWholeSizeOfFilesPastTwoGigabytes) {
  for (const char* name : {"DISK1.IMG", "DISK2.IMG"}) {
    const int fd =
        ::open((root_ / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{3} << 30) == 0;  // no blocks
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
  }
  const test::RunResult run = Scan();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadTotals(run.output).megabytes, 6 * 1024 + 1) << run.output;
}

TEST_F(HostWalk, WalksDotDirectoriesAndDotFiles) {
  fs::create_directory(root_ / ".hidden");
  WriteFile(root_ / ".hidden" / "GAME.EXE", 1000);
  WriteFile(root_ / ".profile", 10);
  const test::RunResult run = Scan();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadTotals(run.output).files, 2) << run.output;
}

TEST_F(HostWalk, WalksATreeThreeHundredLevelsDeep) {
  fs::path dir = root_;
  for (int level = 0; level < 300; ++level) {
    dir /= "d";
    fs::create_directory(dir);
  }
  WriteFile(dir / "BOTTOM.EXE", 1000);
  const test::RunResult run = Scan();
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadTotals(run.output).files, 1) << run.output;
}

// Components of 200 characters: the full paths pass 4,096 bytes after some
// twenty levels. Every file of a directory that is entered is counted;
// one whose path passes the limit, and the first directory past it, are
// named on standard error. (The tree of the hostile scenarios in
// velkscan_reporting_test.cpp places the limit between a directory's files
// on purpose.)
TEST_F(HostWalk, WalksPathsUpToTheLimitAndNamesWhatLiesBeyond) {
  const std::string component(200, 'n');
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::size_t length = root_.string().size();
  long entered = 0;
  long named = 1;  // the first directory past the limit
  for (int level = 0; level < 30; ++level) {
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0700), 0);
    const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    length += 1 + component.size();
    const int file = ::openat(fd, "F.EXE", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    if (length + 2 <= 4096) {
      ++entered;
      if (length + 6 > 4096) ++named;
    }
  }
  ::close(fd);
  ASSERT_GT(entered, 5);
  ASSERT_LT(entered, 30);

  test::RunOptions options;
  options.separate_error = true;
  const test::RunResult run = Scan({}, options);
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadTotals(run.output).files, entered) << run.output;
  const std::vector<std::string> lines =
      testing::SplitLines(run.error_output, "\n");
  ASSERT_EQ(static_cast<long>(lines.size()), named) << run.error_output;
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(": path too long, not examined"), std::string::npos);
  }
}

TEST_F(HostWalk, AKeyOnTheTerminalStopsALongScan) {
  constexpr long kFiles = 20000;
  for (long d = 0; d < kFiles / 100; ++d) {
    const fs::path dir = root_ / ("D" + std::to_string(d));
    fs::create_directory(dir);
    for (long f = 0; f < 100; ++f) {
      std::ofstream(dir / ("F" + std::to_string(f) + ".TXT"));
    }
  }
  // Typed before the program starts, the key waits in the terminal as in
  // the keyboard buffer: the walk sees it at its first look, inside the
  // first directory it entered, with the whole tree still before it.
  test::RunOptions options;
  options.terminal = true;
  options.input = "x";
  const test::RunResult run = Scan({}, options);
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string plain = testing::StripAnsi(run.output);
  const Totals totals = ReadTotals(plain);
  EXPECT_GE(totals.files, 0) << plain;
  EXPECT_LT(totals.files, kFiles) << plain;
  EXPECT_NE(plain.find("Scanning finished! Have a virus free time!"),
            std::string::npos)
      << plain;
}

}  // namespace
}  // namespace velk
