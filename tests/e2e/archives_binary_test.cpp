// The real velkscan with --archives on a tree of containers: members are
// found and named by their chains, counted in the totals, and -r and -d
// change the members of the containers that can be rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "containers/container_test_support.h"
#include "containers/dos_format_builders.h"
#include "sample_tree.h"
#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::testing {
namespace {

using samples::ContainerFormat;
using test::BuiltBinary;
using test::RunOptions;
using test::RunProgram;
using test::RunResult;

class ArchivesBinary : public ::testing::Test {
 protected:
  void SetUp() override {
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
    // Its two members garbled (encrypted).
    Put("OLD.ARJ", dos::Fixture("GARBLED.ARJ"));
    Put("LOOSE.EXE", Sample("", "velkor-434").bytes);
  }

  void Put(const std::string& name, const Bytes& bytes) {
    dir_.Write(name, bytes);
    before_[name] = bytes;
  }

  RunResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), BuiltBinary("velkscan"));
    RunOptions options;
    options.separate_error = true;
    options.working_directory = dir_.Path();
    return RunProgram(args, options);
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
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = output.substr(start, end - start);
    if (Has(line, chain) && line.ends_with(" " + result)) return true;
  }
  return false;
}

// -r repairs the members of the ZIP archives and the FAT images, and of
// a FAT image inside a ZIP archive; the ARJ archive is never rewritten.
TEST_F(ArchivesBinary, RepairRewritesWhatCanBeRewritten) {
  const RunResult r = Scan({"--archives", ".", "-r"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string root = dir_.Path();
  const struct {
    const char* chain;
    const char* result;
  } results[] = {{"/GAMES.ZIP!PACMAN.EXE", "Velkor.438 removed!"},
                 {"/GAMES.ZIP!DISK1.IMA!TOOLS/EDIT.COM", "Velkor.666 removed!"},
                 {"/README.TXT!INF.EXE", "Velkor.513 removed!"},
                 {"/HD.IMG!PART1/DOS/SYS.EXE", "Velkor.511 removed!"},
                 {"/LOOSE.EXE", "Velkor.434 removed!"}};
  for (const auto& line : results) {
    EXPECT_TRUE(HasResult(r.output, line.chain, line.result))
        << line.chain << "\n"
        << r.output;
  }
  // Five files of the tree, seven members.
  EXPECT_TRUE(Has(r.output, "12 files checked. ")) << r.output;
  EXPECT_TRUE(Has(r.output, " scanned. 5 infected, 5 cleaned.")) << r.output;
  EXPECT_TRUE(Has(r.error_output, "velkscan: " + root +
                                      "/OLD.ARJ!INF.EXE: encrypted, not "
                                      "examined\n"))
      << r.error_output;
  EXPECT_EQ(dir_.Read("OLD.ARJ"), before_["OLD.ARJ"]);
  EXPECT_NE(dir_.Read("GAMES.ZIP"), before_["GAMES.ZIP"]);
  EXPECT_NE(dir_.Read("LOOSE.EXE"), before_["LOOSE.EXE"]);
  // What was repaired is clean to a second look.
  const RunResult again = Scan({"--archives", "."});
  EXPECT_FALSE(Has(again.output, "Velkor.")) << again.output;
}

TEST_F(ArchivesBinary, DeleteErasesMembersAndNoContainer) {
  const RunResult r = Scan({".", "-d", "--archives"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Has(r.output, "5 infected, 0 cleaned.")) << r.output;
  for (const char* name : {"GAMES.ZIP", "README.TXT", "HD.IMG", "OLD.ARJ"}) {
    EXPECT_TRUE(dir_.Exists(name)) << name;
  }
  EXPECT_EQ(dir_.Read("OLD.ARJ"), before_["OLD.ARJ"]);
  EXPECT_FALSE(dir_.Exists("LOOSE.EXE"));
  const RunResult again = Scan({"--archives", "."});
  EXPECT_FALSE(Has(again.output, "Velkor.")) << again.output;
}

TEST_F(ArchivesBinary, WithoutTheOptionNothingIsLookedInto) {
  const RunResult r = Scan({"."});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(Has(r.output, "nothing changed!")) << r.output;
  EXPECT_TRUE(Has(r.output, "5 files checked. ")) << r.output;
  EXPECT_TRUE(Has(r.output, " scanned. 1 infected, 0 cleaned.")) << r.output;
  // Told by name: the ZIP named README.TXT is not among them.
  EXPECT_EQ(r.error_output,
            "velkscan: 3 archives and disk images not opened; --archives "
            "looks inside them\n");
}

// The result lines of a run: the path field (the first 51 columns, its
// padding cut) and the result text.
std::vector<std::pair<std::string, std::string>> ResultLines(
    const std::string& output) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = output.substr(start, end - start);
    if (line.size() <= 51 || line.compare(51, 7, "Velkor.") != 0) continue;
    std::string path = line.substr(0, 51);
    path.erase(path.find_last_not_of(' ') + 1);
    lines.emplace_back(path, line.substr(51));
  }
  return lines;
}

// Containers made to mislead or exhaust the look, each a file of a tree
// of its own, scanned by the real binary with its real limits.
class HostileArchives : public ::testing::Test {
 protected:
  RunResult Scan(const std::string& tree, std::vector<std::string> args = {}) {
    args.insert(args.begin(),
                {BuiltBinary("velkscan"), dir_ / tree, "--archives"});
    RunOptions options;
    options.separate_error = true;
    return RunProgram(args, options);
  }

  TempDir dir_;
};

// Sixteen ZIPs in a ZIP, each of sixteen more, four levels: 4,368
// containers, more than a file may open. The file is named once on
// standard error, and what came before the limit was examined.
TEST_F(HostileArchives, NestedFanOutEndsAtTheLimitOfTheFile) {
  std::vector<samples::ContainerEntry> leaf = {Sample("A.EXE", "velkor-438")};
  for (int i = 1; i < 16; ++i) {
    leaf.push_back(Sample("B" + std::to_string(i) + ".EXE", "clean-mz"));
  }
  Bytes level = MakeContainer(ContainerFormat::kZip, leaf);
  for (int depth = 2; depth <= 4; ++depth) {
    std::vector<samples::ContainerEntry> copies;
    for (int i = 1; i <= 16; ++i) {
      copies.push_back({"Z" + std::to_string(i) + ".ZIP", level});
    }
    level = MakeContainer(ContainerFormat::kZip, copies);
  }
  dir_.MakeDir("FAN");
  dir_.Write("FAN/FAN.ZIP", level);
  const RunResult r = Scan("FAN");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error_output, "velkscan: " + (dir_ / "FAN/FAN.ZIP") +
                                ": too many members, the rest not examined\n");
  EXPECT_TRUE(HasResult(r.output, "Z1.ZIP!Z1.ZIP!Z1.ZIP!A.EXE", "Velkor.438"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "Scanning finished!")) << r.output;
}

// Names beyond ASCII that ZIP marks as UTF-8 and 7z stores as UTF-16 are
// named on the result lines, with -a as without it.
TEST_F(HostileArchives, Utf8MemberNamesAreShown) {
  dir_.MakeDir("U");
  dir_.Write("U/U.ZIP",
             MakeContainer(ContainerFormat::kZip,
                           {Sample("CAF\xc3\x89.EXE", "velkor-438")}));
  dir_.Write(
      "U/U.7Z",
      MakeContainer(ContainerFormat::k7z,
                    {Sample("\xe6\x97\xa5\xe6\x9c\xac.EXE", "velkor-666")}));
  for (const bool all_files : {false, true}) {
    SCOPED_TRACE(all_files);
    const RunResult r = Scan("U", all_files ? std::vector<std::string>{"-a"}
                                            : std::vector<std::string>{});
    EXPECT_EQ(r.error_output, "");
    EXPECT_TRUE(HasResult(r.output, "U.ZIP!CAF\xc3\x89.EXE", "Velkor.438"))
        << r.output;
    EXPECT_TRUE(
        HasResult(r.output, "U.7Z!\xe6\x97\xa5\xe6\x9c\xac.EXE", "Velkor.666"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "4 files checked. ")) << r.output;
    EXPECT_TRUE(Has(r.output, " scanned. 2 infected, 0 cleaned.")) << r.output;
  }
}

// A member named with line ends around text that reads like a result: the
// line ends are shown as "?", as in the name of a file of the tree, so no
// line of the screen begins with the planted text.
TEST_F(HostileArchives, AMemberNameWithALineEndStaysOnItsLine) {
  const std::string name =
      "A.EXE\nFAKE.EXE                 Velkor.438 removed!\rB.EXE";
  dir_.MakeDir("T");
  dir_.MakeDir("L");
  dir_.Write("T/T.TAR", MakeContainer(ContainerFormat::kTar,
                                      {Sample(name, "velkor-438")}));
  dir_.Write("L/" + name, Sample("", "velkor-438").bytes);
  const RunResult member = Scan("T");
  const RunResult loose = Scan("L", {"-a"});
  for (const RunResult* r : {&member, &loose}) {
    EXPECT_TRUE(HasResult(r->output, "removed!?B.EXE", "Velkor.438"))
        << r->output;
    for (const std::string& line : SplitLines(r->output, "\n")) {
      EXPECT_FALSE(line.starts_with("FAKE.EXE")) << r->output;
      EXPECT_FALSE(line.starts_with("B.EXE")) << r->output;
    }
  }
  EXPECT_TRUE(Has(member.output, " scanned. 1 infected, 0 cleaned."))
      << member.output;
}

// A tree of the sample builder with containers of every kind: each line
// of its manifest is a result line of the scan (the path as shown, its end
// where it was shortened), and there is no other.
TEST(ArchivesTree, TheScanFindsWhatTheManifestLists) {
  TempDir dir;
  samples::TreeOptions options;
  options.dir = dir / "TREE";
  options.files = 40;
  options.infected_every = 8;
  options.depth = 2;
  options.containers = 20;
  options.manifest = dir / "MANIFEST.TXT";
  const samples::TreeResult tree = samples::WriteTree(options);
  ASSERT_TRUE(tree.ok) << tree.error;
  std::vector<std::vector<std::string>> manifest;
  {
    std::ifstream in(options.manifest);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::size_t from = 0;
      for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos;
           from = tab + 1) {
        fields.push_back(line.substr(from, tab - from));
      }
      fields.push_back(line.substr(from));
      manifest.push_back(fields);
    }
  }
  ASSERT_EQ(manifest.size(), tree.infected);
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "-r" : "plain");
    std::vector<std::string> argv = {BuiltBinary("velkscan"), options.dir,
                                     "--archives"};
    if (repair) argv.push_back("-r");
    RunOptions run_options;
    run_options.separate_error = true;
    const RunResult run = RunProgram(argv, run_options);
    EXPECT_EQ(run.exit_code, 0);
    // A member left as it was says why, on standard error alone.
    for (const std::string& line : SplitLines(run.error_output, "\n")) {
      if (line.empty()) continue;
      EXPECT_TRUE(
          line.ends_with(": this kind of container is not rewritten, "
                         "nothing changed"))
          << line;
    }
    if (!repair) {
      EXPECT_EQ(run.error_output, "");
    }
    auto lines = ResultLines(run.output);
    std::size_t expected_lines = 0;
    for (const auto& entry : manifest) {
      ASSERT_EQ(entry.size(), 3u);
      const std::string full = options.dir + "/" + entry[0];
      // A shortened path keeps its last 42 characters.
      const std::string end =
          full.substr(full.size() - std::min<std::size_t>(full.size(), 42));
      std::vector<std::string> results;
      if (!repair) {
        results.push_back(entry[1]);
      } else {
        for (std::size_t from = 0;;) {
          const std::size_t bar = entry[2].find(" | ", from);
          results.push_back(entry[2].substr(from, bar - from));
          if (bar == std::string::npos) break;
          from = bar + 3;
        }
      }
      for (const std::string& result : results) {
        ++expected_lines;
        const auto it =
            std::find_if(lines.begin(), lines.end(), [&](const auto& l) {
              return l.first.ends_with(end) && l.second == result;
            });
        EXPECT_NE(it, lines.end()) << entry[0] << " " << result << "\n"
                                   << run.output;
        if (it != lines.end()) lines.erase(it);
      }
    }
    EXPECT_TRUE(lines.empty()) << run.output;
    EXPECT_GT(expected_lines, 20u);
  }
}

}  // namespace
}  // namespace velk::testing
