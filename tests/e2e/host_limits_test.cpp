// The real program at the host's limits: files past 2 GiB in the totals,
// and a tree deeper than the descriptors a process may hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

struct Totals {
  long files = -1, megabytes = -1;
};

Totals ReadTotals(const std::string& output) {
  static const std::regex kLine(
      R"(([0-9.]+) files checked\. ([0-9.]+) MB scanned\.)");
  std::smatch m;
  if (!std::regex_search(output, m, kLine)) return {};
  const auto undotted = [](std::string text) {
    std::erase(text, '.');
    return std::stol(text);
  };
  return {undotted(m[1]), undotted(m[2])};
}

class HostLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(temp_.Path()) / "tree";
    fs::create_directory(root_);
  }

  // Runs velkscan on the tree through a shell that first runs `limits`.
  test::RunResult Scan(const std::string& limits,
                       const std::string& switches = "-a") {
    const std::string command =
        limits + " && exec \"$0\" \"$1\" " + switches + " </dev/null";
    test::RunOptions options;
    options.working_directory = temp_.Path();
    return test::RunProgram({"/bin/sh", "-c", command,
                             test::BuiltBinary("velkscan"), root_.string()},
                            options);
  }

  testing::TempDir temp_;
  fs::path root_;
};

// Sparse files, so the test takes no disk space.
TEST_F(HostLimits, FilesPastTwoGigabytesCountInFull) {
  for (const auto& [name, gigabytes] :
       {std::pair{"BIG.DAT", 3}, std::pair{"HUGE.DAT", 5}}) {
    const std::string path = (root_ / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{gigabytes} << 30) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
  }
  const test::RunResult run = Scan("true");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Totals totals = ReadTotals(run.output);
  EXPECT_EQ(totals.files, 2) << run.output;
  EXPECT_EQ(totals.megabytes, 8 * 1024 + 1) << run.output;
}

// A walk holds descriptors for every level above the one at hand. With
// too few to go on, the run must either walk the whole tree or say that
// it could not, never end as if every file had been checked.
TEST_F(HostLimits, ADeepTreeIsWalkedWholeOrTheRunSaysItCouldNot) {
  constexpr int kLevels = 150;
  fs::path dir = root_;
  for (int level = 0; level <= kLevels; ++level) {
    if (level % 10 == 0) std::ofstream(dir / "FILE.DAT") << "x";
    if (level == kLevels) break;
    dir /= "d";
    fs::create_directory(dir);
  }
  constexpr long kFiles = kLevels / 10 + 1;
  struct Row {
    const char* name;
    std::string limits;
    bool may_fail;  // the hard limit is too low to walk the tree
  };
  // Two descriptors a level, with room to spare.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const bool hard_suffices = limit.rlim_max >= 4 * kLevels;
  const Row rows[] = {
      {"no limit", "true", !hard_suffices},
      {"soft limit only: raised to the hard one", "ulimit -Sn 64",
       !hard_suffices},
      {"hard limit", "ulimit -n 64", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::RunResult run = Scan(row.limits);
    ASSERT_FALSE(run.timed_out) << run.output;
    if (run.exit_code == 0) {
      EXPECT_EQ(ReadTotals(run.output).files, kFiles) << run.output;
      continue;
    }
    EXPECT_TRUE(row.may_fail) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("FATAL ERROR: Too many open files"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadTotals(run.output).files, -1) << "no totals: " << run.output;
  }
}

// A wide tree under a low limit: every directory, listing, checked file
// and repair gives its descriptors back.
TEST_F(HostLimits, AWideTreeOfRepairsNeedsNoMoreDescriptorsThanADeepOne) {
  constexpr int kDirectories = 300;
  const samples::Bytes host = samples::CleanMz(2000);
  const samples::Bytes infected = samples::InfectMz(host, 438);
  const auto write = [](const fs::path& path, const samples::Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  for (int i = 0; i < kDirectories; ++i) {
    const fs::path dir = root_ / ("d" + std::to_string(i));
    fs::create_directory(dir);
    write(dir / "GAME.EXE", infected);
  }
  const test::RunResult run = Scan("ulimit -n 32", "-r");
  ASSERT_FALSE(run.timed_out) << run.output;
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("300 files checked. 1 MB scanned. 300 infected, "
                            "300 cleaned."),
            std::string::npos)
      << run.output;
  for (int i = 0; i < kDirectories; ++i) {
    const fs::path file = root_ / ("d" + std::to_string(i)) / "GAME.EXE";
    EXPECT_EQ(fs::file_size(file), host.size()) << file;
  }
}

}  // namespace
}  // namespace velk
