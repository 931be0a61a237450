// The real velkscan with --archives on a tree of containers: members are
// found and named by their chains, counted in the totals, and -r and -d
// leave every container byte for byte as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>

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

// Each test gets a fresh temporary tree of five files, runs the built scanner on it as a separate
// process, and compares the output and the files left on disk with what SetUp wrote.
class ArchivesBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built first because it becomes a member of the ZIP below, which gives the two-level chain
    // GAMES.ZIP!DISK1.IMA!TOOLS/EDIT.COM.
    const Bytes floppy = MakeContainer(
        ContainerFormat::kFloppy, {Sample("TOOLS/EDIT.COM", "velkor-666")});
    Put("GAMES.ZIP", MakeContainer(ContainerFormat::kZip,
                                   {Sample("PACMAN.EXE", "velkor-438"),
                                    {"DISK1.IMA", floppy}}));
    // A ZIP by its content alone.
    Put("README.TXT", MakeContainer(ContainerFormat::kZip,
                                    {Sample("INF.EXE", "velkor-513")}));
    Put("HD.IMG", MakeContainer(ContainerFormat::kHardDisk,
                                {Sample("DOS/SYS.EXE", "velkor-511")}));
    // With --archives this file accounts for the one line expected on the error stream; it adds no
    // member to the totals.
    Put("OLD.ARJ", MakeContainer(ContainerFormat::kArj, {}));
    Put("LOOSE.EXE", Sample("", "velkor-434").bytes);
  }

  // Writes the file and keeps its bytes under the same name, so a file added here is also covered
  // by ExpectContainersUnchanged.
  void Put(const std::string& name, const Bytes& bytes) {
    dir_.Write(name, bytes);
    before_[name] = bytes;
  }

  // Takes the arguments by value because the program's path is inserted ahead of them. The working
  // directory is the tree, so "." names it, and the separate error stream lets tests compare
  // messages exactly.
  RunResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), BuiltBinary("velkscan"));
    RunOptions options;
    options.separate_error = true;
    options.working_directory = dir_.path();
    return RunProgram(args, options);
  }

  void ExpectContainersUnchanged() {
    for (const auto& [name, bytes] : before_) {
      // The loose program is the one file that -r and -d may change; after -d it is no longer
      // there to read.
      if (name == "LOOSE.EXE") continue;
      EXPECT_EQ(dir_.Read(name), bytes) << name;
    }
  }

  TempDir dir_;
  std::map<std::string, Bytes> before_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A result line that names `chain` (its end, should the path be shortened)
// and ends in `result`.
bool HasResult(const std::string& output, const std::string& chain,
               const std::string& result) {
  std::size_t start = 0;
  // Steps through newline-ended lines: for "a\nb\n" start goes 0, 2, 4 and the search then fails.
  // Text after the last newline is not looked at.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = output.substr(start, end - start);
    // Chain and result must share one line, and the added space makes the result start at a word
    // boundary.
    if (Has(line, chain) && line.ends_with(" " + result)) return true;
  }
  return false;
}

TEST_F(ArchivesBinary, RepairLeavesEveryContainerAsItWas) {
  const RunResult r = Scan({"--archives", ".", "-r"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string root = dir_.path();
  const struct {
    const char* chain;
    const char* result;
  } results[] = {
      {"/GAMES.ZIP!PACMAN.EXE", "Velkor.438 nothing changed!"},
      {"/GAMES.ZIP!DISK1.IMA!TOOLS/EDIT.COM", "Velkor.666 nothing changed!"},
      {"/README.TXT!INF.EXE", "Velkor.513 nothing changed!"},
      {"/HD.IMG!PART1/DOS/SYS.EXE", "Velkor.511 nothing changed!"},
      {"/LOOSE.EXE", "Velkor.434 removed!"}};
  for (const auto& line : results) {
    EXPECT_TRUE(HasResult(r.output, line.chain, line.result))
        << line.chain << "\n"
        << r.output;
  }
  // Five files of the tree, five members; the loose program alone cleaned.
  EXPECT_TRUE(Has(r.output, "10 files checked. ")) << r.output;
  EXPECT_TRUE(Has(r.output, " scanned. 5 infected, 1 cleaned.")) << r.output;
  // The whole stream is compared, so any further message fails the test. The path is expected in
  // full although "." was passed.
  EXPECT_EQ(r.error_output, "velkscan: " + root +
                                "/OLD.ARJ: archive of a format that cannot be "
                                "read, not examined\n");
  ExpectContainersUnchanged();
  EXPECT_NE(dir_.Read("LOOSE.EXE"), before_["LOOSE.EXE"]);
}

TEST_F(ArchivesBinary, DeleteErasesNoContainer) {
  const RunResult r = Scan({".", "-d", "--archives"});
  EXPECT_EQ(r.exit_code, 0);
  // The deleted program counts as infected but not as cleaned.
  EXPECT_TRUE(Has(r.output, "5 infected, 0 cleaned.")) << r.output;
  ExpectContainersUnchanged();
  EXPECT_FALSE(dir_.Exists("LOOSE.EXE"));
}

TEST_F(ArchivesBinary, WithoutTheOptionNothingIsLookedInto) {
  const RunResult r = Scan({"."});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(Has(r.output, "nothing changed!")) << r.output;
  // Only the tree's own files count here, without the five members that make it 10 with
  // --archives; the one infected is LOOSE.EXE.
  EXPECT_TRUE(Has(r.output, "5 files checked. ")) << r.output;
  EXPECT_TRUE(Has(r.output, " scanned. 1 infected, 0 cleaned.")) << r.output;
  EXPECT_EQ(r.error_output, "");
}

}  // namespace
}  // namespace velk::testing
