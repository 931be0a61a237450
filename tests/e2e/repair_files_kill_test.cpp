// velk-repair-files, CheckFile with Remove over a directory through the
// host platform, killed at many instants: every file is then exactly as
// before or exactly repaired, and the next run clears up what is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/check_file.h"
#include "host/posix/posix_leftovers.h"
#include "sample_builder.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;

Bytes ReadAll(const fs::path& p) { return testing::ReadFileBytes(p); }
void WriteAll(const fs::path& p, const Bytes& bytes) {
  (void)testing::WriteFileBytes(p, bytes);
}

class HostCheckTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  fs::path dir_{temp_.Path()};
};

// Kills a process that repairs a directory of files at many instants;
// every file must then be exactly as before or exactly repaired.
TEST_F(HostCheckTest, RepairKilledAtAnyInstantIsAllOrNothing) {
  const std::string program = VELK_BINARY_DIR "/tests/velk-repair-files";
  ASSERT_TRUE(fs::exists(program)) << program;
  constexpr int kFiles = 60;
  std::map<std::string, std::vector<Bytes>> allowed;  // name: every good state
  auto populate = [&] {
    for (int i = 0; i < kFiles; ++i)
      fs::remove(dir_ / ("L" + std::to_string(i)));
    fs::remove_all(dir_ / "set");
    fs::create_directory(dir_ / "set");
    allowed.clear();
    for (int i = 0; i < kFiles; ++i) {
      const Bytes host =
          samples::CleanMz(1500 + 37 * static_cast<std::size_t>(i));
      const Bytes inner = samples::InfectMz(host, 438);
      const std::string name = "P" + std::to_string(i) + ".EXE";
      if (i % 3 == 0) {
        const Bytes outer = samples::InfectMz(inner, 513);
        WriteAll(dir_ / "set" / name, outer);
        allowed[name] = {outer, inner, host};
      } else {
        WriteAll(dir_ / "set" / name, inner);
        allowed[name] = {inner, host};
      }
      if (i % 4 == 1) {  // a second link: the in-place form
        ASSERT_EQ(::link((dir_ / "set" / name).c_str(),
                         (dir_ / ("L" + std::to_string(i))).c_str()),
                  0);
      }
    }
  };
  auto run = [&](std::chrono::microseconds kill_after) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(program.c_str(), program.c_str(), (dir_ / "set").c_str(),
              nullptr);
      ::_exit(127);
    }
    if (kill_after.count() >= 0) {
      std::this_thread::sleep_for(kill_after);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };

  // A full run first, to know how long the work takes.
  populate();
  const auto start = std::chrono::steady_clock::now();
  const int status = run(std::chrono::microseconds(-1));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const auto& [name, states] : allowed) {
    EXPECT_EQ(ReadAll(dir_ / "set" / name), states.back()) << name;
  }

  // What the next run does first: a repair in place that a record
  // describes is completed, a stale copy removed.
  const auto next_run_clears_up = [&] {
    const fs::path set = dir_ / "set";
    const int set_fd = ::open(set.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(set_fd, 0);
    for (const auto& entry : fs::directory_iterator(set)) {
      const std::string name = entry.path().filename();
      const Leftover left = posix::ResolveLeftoverAt(set_fd, name, true);
      EXPECT_TRUE(left == Leftover::kNone || left == Leftover::kCleared)
          << name;
    }
    ::close(set_fd);
  };

  int partial = 0;
  constexpr int kRuns = 40;
  for (int k = 0; k < kRuns; ++k) {
    populate();
    run(full * k / kRuns);
    next_run_clears_up();
    int repaired = 0;
    for (const auto& [name, states] : allowed) {
      const Bytes now = ReadAll(dir_ / "set" / name);
      bool good = false;
      for (const Bytes& s : states) good = good || now == s;
      EXPECT_TRUE(good) << name << " after a kill at " << k << "/" << kRuns;
      repaired += now == states.back();
    }
    // Nothing is left beside the programs.
    EXPECT_EQ(static_cast<int>(testing::NamesIn(dir_ / "set").size()), kFiles);
    partial += repaired > 0 && repaired < kFiles;
  }
  // The kills must have landed inside the work, not all before or after.
  EXPECT_GT(partial, 0) << "full run took " << full.count() << " us";
}

}  // namespace
}  // namespace velk
