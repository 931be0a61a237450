// The real program on real trees that hold synthetic infected samples:
// found and repaired at the bottom of a deep tree, never through a link,
// and shown with hostile names made harmless.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace samples = velk::samples;

void WriteBytes(const fs::path& path, const samples::Bytes& bytes) {
  ASSERT_TRUE(testing::WriteFileBytes(path, bytes)) << path;
}
samples::Bytes ReadBytes(const fs::path& path) {
  return testing::ReadFileBytes(path);
}

class HostSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(temp_.Path()) / "tree";
    fs::create_directory(root_);
  }

  test::RunResult Scan(const std::vector<std::string>& switches) {
    std::vector<std::string> argv{test::BuiltBinary("velkscan"),
                                  root_.string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    test::RunOptions options;
    options.working_directory = temp_.Path();
    options.timeout = std::chrono::seconds{30};
    return test::RunProgram(argv, options);
  }

  static bool Has(const test::RunResult& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
  }

  testing::TempDir temp_;
  fs::path root_;
  const samples::Bytes host_ = samples::CleanMz(2000);
  const samples::Bytes infected_ = samples::InfectMz(host_, 438);
};

TEST_F(HostSamples, RepairsInfectedFilesAtTheBottomOfADeepTree) {
  fs::path dir = root_;
  for (int level = 0; level < 300; ++level) {
    dir /= "d";
    fs::create_directory(dir);
  }
  WriteBytes(dir / "ONE.EXE", infected_);
  WriteBytes(dir / "TWO.COM",
             samples::InfectMz(samples::InfectMz(host_, 434), 666));

  const test::RunResult run = Scan({"-r"});
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(Has(run, "2 files checked. 1 MB scanned. 3 infected, 3 cleaned."))
      << run.output;
  EXPECT_EQ(ReadBytes(dir / "ONE.EXE"), host_);
  EXPECT_EQ(ReadBytes(dir / "TWO.COM"), host_);
}

// A link to an infected file outside the tree is neither followed nor
// changed, with -r or -d.
TEST_F(HostSamples, NeverRepairsOrErasesThroughALink) {
  const fs::path outside = fs::path(temp_.Path()) / "OUTSIDE.EXE";
  WriteBytes(outside, infected_);
  fs::create_symlink(outside, root_ / "LINK.EXE");
  fs::create_directory_symlink(temp_.Path(), root_ / "UP");
  for (const char* sw : {"-r", "-d"}) {
    SCOPED_TRACE(sw);
    const test::RunResult run = Scan({sw});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(
        Has(run, "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."))
        << run.output;
    EXPECT_EQ(ReadBytes(outside), infected_);
    EXPECT_TRUE(fs::is_symlink(root_ / "LINK.EXE"));
  }
}

// Control characters of a name never reach the terminal: an escape and a
// newline show as "?", and the file is still found under its real name.
TEST_F(HostSamples, ShowsHostileNamesWithQuestionMarks) {
  WriteBytes(root_ / "\x1b[2J.EXE", infected_);
  WriteBytes(root_ / "TWO\nLINES.EXE", infected_);
  const test::RunResult run = Scan({"-r"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_TRUE(Has(run, "/?[2J.EXE ")) << run.output;
  EXPECT_TRUE(Has(run, "/TWO?LINES.EXE ")) << run.output;
  EXPECT_EQ(ReadBytes(root_ / "\x1b[2J.EXE"), host_);
  EXPECT_EQ(ReadBytes(root_ / "TWO\nLINES.EXE"), host_);
}

}  // namespace
}  // namespace velk
