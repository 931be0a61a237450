// The real program with and without read-ahead on trees that its own
// repairs and erases change while they are walked: the same output and
// the same tree afterwards; and Ctrl-C ends a scan read ahead at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sample_tree.h"
#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/syscall_stop.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Every file of a tree by its path, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> TreeFiles(
    const fs::path& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), root).string()] =
        testing::ReadFileBytes(entry.path());
  }
  return files;
}

class ReadAheadRuns : public ::testing::Test {
 protected:
  // A fresh tree of samples at the same place, each time the same.
  void MakeTree() {
    fs::remove_all(root_);
    samples::TreeOptions options;
    options.dir = root_.string();
    options.files = 600;
    options.infected_every = 4;
    options.depth = 3;
    options.seed = 12;
    options.containers = 12;
    options.manifest = (fs::path(temp_.Path()) / "MANIFEST.TXT").string();
    ASSERT_TRUE(samples::WriteTree(options).ok);
    // Files this old are read ahead (see posix_read_ahead.h).
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }

  test::RunResult Scan(const std::vector<std::string>& switches,
                       const std::string& threads) {
    std::vector<std::string> argv{test::BuiltBinary("velkscan"),
                                  root_.string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back("--threads=" + threads);
    test::RunOptions options;
    options.working_directory = temp_.Path();
    options.timeout = std::chrono::seconds{60};
    return test::RunProgram(argv, options);
  }

  testing::TempDir temp_;
  fs::path root_ = fs::path(temp_.Path()) / "tree";
};

TEST_F(ReadAheadRuns, SameOutputAndTreeWithOneThreadAndWithMany) {
  const std::vector<std::vector<std::string>> runs = {
      {}, {"-a"}, {"-r"}, {"-d"}, {"-r", "-a"}, {"--archives"}};
  for (const auto& switches : runs) {
    std::string label;
    for (const std::string& s : switches) label += s + " ";
    SCOPED_TRACE(label);
    MakeTree();
    const auto single_before = TreeFiles(root_);
    const test::RunResult single = Scan(switches, "1");
    const auto single_after = TreeFiles(root_);
    MakeTree();
    const auto many_before = TreeFiles(root_);
    const test::RunResult many = Scan(switches, "6");
    const auto many_after = TreeFiles(root_);
    ASSERT_FALSE(single.timed_out || many.timed_out);
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_EQ(many.exit_code, single.exit_code);
    EXPECT_EQ(many.output, single.output);
    // What became of every file is the same; the archives, whose bytes
    // hold the time they were made, are left as they were by both.
    ASSERT_EQ(single_before.size(), many_before.size());
    for (const auto& [path, bytes] : single_before) {
      SCOPED_TRACE(path);
      ASSERT_EQ(many_before.count(path), 1u);
      const auto after_one = single_after.find(path);
      const auto after_many = many_after.find(path);
      const bool kept_one = after_one != single_after.end();
      ASSERT_EQ(after_many != many_after.end(), kept_one);
      if (!kept_one) continue;
      if (bytes == many_before.at(path)) {
        EXPECT_TRUE(after_one->second == after_many->second);
      } else {
        EXPECT_TRUE(after_one->second == bytes);
        EXPECT_TRUE(after_many->second == many_before.at(path));
      }
    }
    EXPECT_EQ(single_after.size(), many_after.size());
    EXPECT_NE(single.output.find("Velkor."), std::string::npos);
  }
}

// Ctrl-C as the walk enters a directory below the top level, with the
// workers reading ahead of it and that directory still to come: the
// terminal's SIGINT is sent while the walk is held at its open.
TEST_F(ReadAheadRuns, CtrlCEndsAScanReadAheadAtOnce) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace the program";
  MakeTree();
  std::set<std::string> deeper;  // the names of the directories below the top
  for (auto it = fs::recursive_directory_iterator(root_);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it.depth() >= 1 && it->is_directory()) {
      deeper.insert(it->path().filename().string());
    }
  }
  ASSERT_FALSE(deeper.empty());
  test::StopRule rule;
  rule.syscall = SYS_openat;
  rule.match = [&deeper](const test::SyscallEntry& e) {
    return (e.args[2] & O_DIRECTORY) != 0 && deeper.count(e.Text(1)) == 1;
  };
  rule.action = test::StopAction::kSignal;
  rule.signal = SIGINT;
  test::StopOptions options;
  options.terminal = true;
  options.working_directory = temp_.Path();
  options.timeout = std::chrono::seconds{30};
  const test::StoppedRun run = test::RunStopped(
      {test::BuiltBinary("velkscan"), root_.string(), "--threads=8"}, rule,
      options);
  ASSERT_FALSE(run.timed_out) << run.output;
  ASSERT_TRUE(run.stopped) << run.output;
  EXPECT_EQ(run.exit_code, 255) << run.output;
  EXPECT_NE(testing::StripAnsi(run.output).find("^C"), std::string::npos);
}

}  // namespace
}  // namespace velk
