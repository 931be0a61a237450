// The velkscan-samples tool: every kind is written, and what the host
// engine finds in a whole tree is what the manifest says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/check_file.h"
#include "host/posix/posix_machine.h"
#include "sample_builder.h"
#include "sample_tree.h"
#include "support/check_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;

// Runs the sample writer as a child process and checks what it leaves below a temporary directory:
// file sizes, names, the manifest, and how the scanner judges the result. Every test starts the
// writer through Tool and then reads the disk itself, so exit code and output are not taken as
// proof alone. The manifest test drives the engine inside this process through a PosixMachine,
// while the ZIP test starts the velkscan binary on the finished containers.
class SamplesTool : public ::testing::Test {
 protected:
  test::RunResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(),
                test::BuiltBinary("tools/velkscan-samples/velkscan-samples"));
    return test::RunProgram(args);
  }
  testing::TempDir temp_;
  // Built from temp_, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path dir_{temp_.Path()};
};

TEST_F(SamplesTool, WritesOneFileOfEachKind) {
  const fs::path out = dir_ / "X.EXE";
  struct Case {
    std::vector<std::string> args;
    // The host's size, 2000 unless --size says otherwise, plus the lengths in the kind's name:
    // velkor-438-434 with --size 3000 gives 3000 + 438 + 434 = 3872, and velkor-5001 gives 2000 +
    // 5001 = 7001.
    std::uintmax_t size;
  };
  for (const Case& c :
       std::vector<Case>{{{"clean-mz"}, 2000},
                         {{"clean-mz", "--size", "1024"}, 1024},
                         {{"clean-com", "--size", "700"}, 700},
                         {{"velkor-438"}, 2438},
                         {{"velkor-438-434", "--size", "3000"}, 3872},
                         {{"velkor-5001"}, 7001},
                         {{"com-velkor-513"}, 2513},
                         {{"miss-entry-past-end"}, 2438}}) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"file", c.args[0], out.string()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    EXPECT_EQ(Tool(args).exit_code, 0);
    // Every round writes to the same path, so going from 2000 bytes to 1024 also shows that an
    // older, longer file is cut down and not just written over.
    EXPECT_EQ(fs::file_size(out), c.size);
  }
  EXPECT_EQ(Tool({"file", "nonsense", out.string()}).exit_code, 2);
  EXPECT_EQ(Tool({"file", "clean-mz", out.string(), "--size", "10"}).exit_code,
            2);
  EXPECT_EQ(Tool({"file", "clean-mz", out.string(), "--size"}).exit_code, 2);
  EXPECT_EQ(Tool({"bogus"}).exit_code, 2);
  EXPECT_EQ(Tool({}).exit_code, 2);
}

// The manifest lists exactly the files in which the host engine finds an
// infection, with the results of a plain and a removal run.
TEST_F(SamplesTool, TreeManifestMatchesTheEngine) {
  const fs::path tree = dir_ / "tree";
  const auto run =
      Tool({"tree", tree.string(), "--files", "120", "--infected-every", "4",
            "--depth", "3", "--seed", "42"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("120 files, 30 infected"), std::string::npos)
      << run.output;

  std::map<std::string, std::pair<std::string, std::string>> manifest;
  std::ifstream in(tree / "MANIFEST.TXT");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string path, plain, removal;
    std::getline(fields, path, '\t');
    std::getline(fields, plain, '\t');
    // No delimiter here: the last field takes the rest of the line, whatever it holds.
    std::getline(fields, removal);
    manifest[path] = {plain, removal};
  }
  // 120 files with every fourth infected make 30. A path listed twice would fill one map entry and
  // leave the count short.
  EXPECT_EQ(manifest.size(), 30u);

  char arg0[] = "velk_tests";
  char* argv[] = {arg0, nullptr};
  posix::PosixMachine machine(1, argv);
  Platform p = machine.AsPlatform();
  ScanCounters counters;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file() || e.path().filename() == "MANIFEST.TXT") continue;
    ++files;
    const std::string rel = fs::relative(e.path(), tree).generic_string();
    SCOPED_TRACE(rel);
    const PathText path(e.path().c_str());
    // The plain check has to come first, since the removal below changes the file and would leave
    // nothing to find.
    const std::string plain = testing::CheckText(p, path, false, counters);
    std::string removal;
    // One pass takes off one layer, so a file infected twice gives two lines, joined by " | " as
    // the manifest writes them. The loop ends at an empty answer, which is a clean file, or at a
    // line without " removed!": that file stays infected and would give the same answer for ever.
    for (;;) {
      const std::string line = testing::CheckText(p, path, true, counters);
      if (line.empty()) break;
      removal += (removal.empty() ? "" : " | ") + line;
      if (line.find(" removed!") == std::string::npos) break;
    }
    const auto it = manifest.find(rel);
    if (it == manifest.end()) {
      EXPECT_EQ(plain, "");
      continue;
    }
    EXPECT_EQ(plain, it->second.first);
    EXPECT_EQ(removal, it->second.second);
  }
  EXPECT_EQ(files, 120u);
}

// The fan-out shape: directories of about N files below DIR and nothing
// else, the same tree for the same seed, and the manifest naming files
// that are there.
TEST_F(SamplesTool, TreeWithFilesPerDirectory) {
  // Each file and directory of a tree, relative, with its size.
  const auto listing = [](const fs::path& root) {
    std::map<std::string, std::uintmax_t> all;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      all[fs::relative(e.path(), root).generic_string()] =
          e.is_regular_file() ? e.file_size() : 0;
    }
    return all;
  };
  const std::vector<std::string> args = {
      "--files",          "1000", "--files-per-dir", "100",
      "--infected-every", "7",    "--seed",          "3"};
  std::vector<std::string> first = {"tree", (dir_ / "a").string()};
  first.insert(first.end(), args.begin(), args.end());
  std::vector<std::string> second = {"tree", (dir_ / "b").string()};
  second.insert(second.end(), args.begin(), args.end());
  const auto run = Tool(first);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_EQ(Tool(second).exit_code, 0);
  const auto a = listing(dir_ / "a");
  EXPECT_EQ(a, listing(dir_ / "b"));

  std::map<std::string, std::size_t> per_dir;
  std::size_t files = 0;
  for (const auto& [rel, size] : a) {
    if (rel == "MANIFEST.TXT") continue;
    const auto slash = rel.find('/');
    if (slash == std::string::npos) {
      EXPECT_EQ(rel.size(), 8u) << rel;
      EXPECT_EQ(rel.rfind("APP", 0), 0u) << rel;
      // Makes an entry with count 0 for the directory itself, so that one without files is seen
      // and fails the lower bound below.
      per_dir[rel];
      continue;
    }
    EXPECT_EQ(rel.find('/', slash + 1), std::string::npos) << rel;
    ++per_dir[rel.substr(0, slash)];
    ++files;
  }
  EXPECT_EQ(files, 1000u);
  ASSERT_EQ(per_dir.size(), 10u);
  EXPECT_EQ(per_dir.begin()->first, "APP00000");
  EXPECT_EQ(per_dir.rbegin()->first, "APP00009");
  for (const auto& [name, count] : per_dir) {
    EXPECT_GT(count, 50u) << name;
    EXPECT_LT(count, 150u) << name;
  }
  std::ifstream in(dir_ / "a" / "MANIFEST.TXT");
  std::size_t infected = 0;
  for (std::string line; std::getline(in, line); ++infected) {
    EXPECT_EQ(a.count(line.substr(0, line.find('\t'))), 1u) << line;
  }
  // Whole division: 1000 / 7 is 142, the remainder dropped.
  EXPECT_EQ(infected, 1000u / 7);
}

// The containers' bench tree: the programs shared out over every image of
// every ZIP, and velkscan --archives counts each ZIP, image and program.
TEST_F(SamplesTool, ZipsOfFloppyImages) {
  const fs::path zips = dir_ / "zips";
  const test::RunResult made =
      Tool({"zips", zips.string(), "--zips", "3", "--programs", "14",
            "--infected-every", "5"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  EXPECT_NE(made.output.find("3 zips, 14 programs, 3 infected"),
            std::string::npos)
      << made.output;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(zips)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"PACK0000.ZIP", "PACK0001.ZIP",
                                          "PACK0002.ZIP"}));
  const test::RunResult scan = test::RunProgram(
      {test::BuiltBinary("velkscan"), "--archives", zips.string()});
  // 3 ZIPs, 6 images, 14 programs (0, 5 and 10 infected).
  EXPECT_NE(scan.output.find("23 files checked."), std::string::npos)
      << scan.output;
  // The leading space keeps counts such as 13 or 23 from matching.
  EXPECT_NE(scan.output.find(" 3 infected"), std::string::npos) << scan.output;
  // A program inside containers is named by its whole way in: the ZIP, the image and the path
  // within the image, joined by "!".
  EXPECT_NE(scan.output.find("PACK0000.ZIP!DISK1.IMA!GAMES/PROG0000.EXE"),
            std::string::npos)
      << scan.output;
}

}  // namespace
}  // namespace velk
