// The real program with and without read-ahead on trees that its own
// repairs and erases change while they are walked: the same output and
// the same tree afterwards, also on trees of many small directories that
// the workers list ahead of the walk and on a directory swapped for
// another under the walk's feet; and Ctrl-C ends a scan read ahead at
// once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sample_builder.h"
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

  // `threads` empty: the default.
  test::RunResult Scan(const std::vector<std::string>& switches,
                       const std::string& threads) {
    std::vector<std::string> argv{test::BuiltBinary("velkscan"),
                                  root_.string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    if (!threads.empty()) argv.push_back("--threads=" + threads);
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

// Trees of many small directories (which the workers list ahead of the
// walk, many at once) and of a few large ones: the same output and the
// same tree with one thread, the default threads and more, in a scan and
// in a repair.
TEST_F(ReadAheadRuns, SameOutputOnTreesOfManyDirectoriesWithAnyThreads) {
  for (const std::size_t per_dir : {std::size_t{12}, std::size_t{0}}) {
    for (const bool repair : {false, true}) {
      SCOPED_TRACE(std::to_string(per_dir) + (repair ? " -r" : ""));
      const auto make = [&] {
        fs::remove_all(root_);
        samples::TreeOptions options;
        options.dir = root_.string();
        options.files = 1500;
        options.infected_every = 9;
        options.depth = 4;
        options.files_per_dir = per_dir;
        options.seed = 5;
        options.manifest = (fs::path(temp_.Path()) / "MANIFEST.TXT").string();
        ASSERT_TRUE(samples::WriteTree(options).ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
      };
      std::vector<std::string> switches;
      if (repair) switches.push_back("-r");
      make();
      const test::RunResult single = Scan(switches, "1");
      const auto single_after = TreeFiles(root_);
      ASSERT_FALSE(single.timed_out);
      EXPECT_NE(single.output.find("Velkor."), std::string::npos);
      for (const std::string threads : {"", "3", "12"}) {
        SCOPED_TRACE("threads " + threads);
        make();
        const test::RunResult many = Scan(switches, threads);
        ASSERT_FALSE(many.timed_out);
        EXPECT_EQ(many.exit_code, single.exit_code);
        EXPECT_TRUE(many.output == single.output);
        EXPECT_TRUE(TreeFiles(root_) == single_after);
      }
    }
  }
}

// Whether the thread `tid` is its process's first (the walk's).
bool IsFirstThread(pid_t tid) {
  std::FILE* status =
      std::fopen(("/proc/" + std::to_string(tid) + "/status").c_str(), "r");
  if (status == nullptr) return false;
  char line[256];
  long tgid = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Tgid: %ld", &tgid) == 1) break;
  }
  std::fclose(status);
  return tgid == tid;
}

// Another user exchanges a directory of the tree for another directory,
// or for a link to one, as the walk opens it to enter, after the workers
// have listed it ahead: the walk lists what it opened (or names the
// link), exactly as with one thread, and nothing of what was listed
// ahead is shown.
TEST_F(ReadAheadRuns, ADirectorySwappedAsTheWalkEntersItIsListedAsItIsNow) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace the program";
  if (::getuid() != 0) GTEST_SKIP() << "needs root for the other user";
  constexpr uid_t kNobody = 65534;
  const fs::path spare = fs::path(temp_.Path()) / "spare";
  ASSERT_EQ(::chmod(temp_.Path().c_str(), 0755), 0);
  const auto write = [](const fs::path& path, std::size_t size,
                        std::size_t body) {
    const samples::Bytes host = samples::CleanMz(size);
    ASSERT_TRUE(testing::WriteFileBytes(
        path.string(), body == 0 ? host : samples::InfectMz(host, body)));
  };
  const auto make = [&] {
    fs::remove_all(root_);
    fs::remove_all(spare);
    fs::create_directories(root_ / "SUB");
    fs::create_directories(spare / "OTHER");
    for (int i = 0; i < 40; ++i) {
      write(root_ / ("PROG" + std::to_string(i) + ".EXE"), 1500, 0);
    }
    write(root_ / "SUB" / "LISTED.EXE", 2000, 438);
    write(spare / "OTHER" / "SWAPPED.EXE", 2000, 666);
    fs::create_symlink(spare / "OTHER", spare / "LINK");
    ASSERT_TRUE(testing::ChownTree(root_.string(), kNobody, kNobody));
    ASSERT_TRUE(testing::ChownTree(spare.string(), kNobody, kNobody));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  };
  // The other user's exchange of the two names, in one step.
  const auto exchange = [&](const char* with) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
          ::setuid(kNobody) != 0) {
        ::_exit(10);
      }
      const long done =
          ::syscall(SYS_renameat2, AT_FDCWD, (root_ / "SUB").c_str(), AT_FDCWD,
                    (spare / with).c_str(), 2 /* RENAME_EXCHANGE */);
      ::_exit(done == 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  for (const char* with : {"OTHER", "LINK"}) {
    SCOPED_TRACE(with);
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
      make();
      test::StopRule rule;
      rule.syscall = SYS_openat;
      rule.match = [](const test::SyscallEntry& e) {
        return (e.args[2] & O_DIRECTORY) != 0 && e.Text(1) == "SUB" &&
               IsFirstThread(e.pid);
      };
      rule.action = test::StopAction::kHold;
      rule.while_held = [&] { exchange(with); };
      test::StopOptions options;
      options.working_directory = temp_.Path();
      options.follow_threads = true;
      options.timeout = std::chrono::seconds{60};
      const test::StoppedRun run =
          test::RunStopped({test::BuiltBinary("velkscan"), root_.string(),
                            k == 0 ? "--threads=1" : "--threads=8"},
                           rule, options);
      ASSERT_FALSE(run.timed_out) << run.output;
      ASSERT_TRUE(run.stopped) << run.output;
      EXPECT_EQ(run.output.find("LISTED.EXE"), std::string::npos);
      EXPECT_EQ(run.output.find("SWAPPED.EXE") != std::string::npos,
                std::string(with) == "OTHER")
          << run.output;
      outputs[k] = run.output;
    }
    EXPECT_EQ(outputs[1], outputs[0]);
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
