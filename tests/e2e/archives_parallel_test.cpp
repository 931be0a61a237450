// The real velkscan with --archives on a tree of many containers: with
// threads examining containers ahead of the walk, the screen, standard
// error and the records are byte for byte those of one thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "containers/container_test_support.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::testing {
namespace {

using samples::ContainerFormat;
using test::BuiltBinary;
using test::RunOptions;
using test::RunProgram;
using test::RunResult;

// A file changed less than this long ago is left to the walk by the work
// ahead (its change time could hide a second write); the test waits past
// it, as a user's tree is older.
constexpr long kSettledNs = 50'000'000;

class ArchivesParallel : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes floppy = MakeContainer(
        ContainerFormat::kFloppy, {Sample("TOOLS/EDIT.COM", "velkor-666"),
                                   Sample("Long Tool Name.EXE", "clean-mz")});
    const Bytes games = MakeContainer(
        ContainerFormat::kZip,
        {Sample("PACMAN.EXE", "velkor-438"), {"DISK1.IMA", floppy}});
    const Bytes clean =
        MakeContainer(ContainerFormat::kZip, {Sample("A.EXE", "clean-mz")});
    // Nested past the depth limit.
    Bytes deep = games;
    for (int level = 0; level < 6; ++level) {
      deep = MakeContainer(ContainerFormat::kZip, {{"IN.ZIP", deep}});
    }
    // Inflates past the limit of its ratio: a member that is a container
    // is read whole.
    const Bytes bomb = MakeContainer(
        ContainerFormat::kZip,
        {{"ZEROS.TAR", MakeContainer(ContainerFormat::kTar,
                                     {{"ZEROS.BIN", Bytes(20u << 20)}})}});
    for (int i = 0; i < 12; ++i) {
      const std::string dir = "D" + std::to_string(i);
      dir_.MakeDir(dir);
      dir_.Write(dir + "/GAMES.ZIP", games);
      dir_.Write(dir + "/CLEAN.ZIP", clean);
      dir_.Write(dir + "/DISK.IMA", floppy);
      dir_.Write(
          dir + "/CUT.ZIP",
          Bytes(games.begin(),
                games.begin() + static_cast<std::ptrdiff_t>(games.size() / 2)));
      dir_.Write(dir + "/LOOSE.EXE", Sample("", "velkor-434").bytes);
      dir_.Write(dir + "/NOTES.TXT", std::string(100, 'n'));
    }
    dir_.Write("D3/DEEP.ZIP", deep);
    dir_.Write("D7/BOMB.ZIP", bomb);
    dir_.Write("D9/ENC.ZIP",
               MakeContainer(ContainerFormat::kZipEncrypted,
                             {Sample("SECRET.EXE", "velkor-513")}));
    WaitSettled();
  }

  // Until the clock passes the tree's last change by the settling time.
  void WaitSettled() const {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "D9/ENC.ZIP").c_str(), &st), 0);
    timespec until = st.st_ctim;
    until.tv_nsec += 2 * kSettledNs;
    until.tv_sec += until.tv_nsec / 1'000'000'000;
    until.tv_nsec %= 1'000'000'000;
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) ==
           EINTR) {
    }
  }

  RunResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), BuiltBinary("velkscan"));
    args.push_back(dir_.Path());
    RunOptions options;
    options.separate_error = true;
    return RunProgram(args, options);
  }

  TempDir dir_;
};

TEST_F(ArchivesParallel, ManyThreadsGiveWhatOneGives) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "the screen");
    std::vector<std::string> args = {"--archives"};
    if (json) args.push_back("--json");
    std::vector<std::string> one = args;
    one.push_back("--threads=1");
    std::vector<std::string> many = args;
    many.push_back("--threads=4");
    const RunResult serial = Scan(one);
    const RunResult parallel = Scan(many);
    EXPECT_EQ(parallel.exit_code, serial.exit_code);
    EXPECT_EQ(parallel.output, serial.output);
    EXPECT_EQ(parallel.error_output, serial.error_output);
    // The tree's every kind of outcome is in it.
    for (const char* part :
         {"D3/DEEP.ZIP!IN.ZIP", "D7/BOMB.ZIP", "D9/ENC.ZIP!SECRET.EXE",
          "D0/CUT.ZIP", "DISK1.IMA!TOOLS/EDIT.COM"}) {
      EXPECT_NE((serial.output + serial.error_output).find(part),
                std::string::npos)
          << part;
    }
  }
}

}  // namespace
}  // namespace velk::testing
