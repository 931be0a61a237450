// What the real velkscan says on standard error of what it did not do:
// the links it met and did not follow (named, counted as not examined by
// --exit-code, a JSON record each), the archives and disk images it did
// not open without --archives, and why a scan path could not be entered.
// The screen stays as it was in every one of these runs.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/velkscan/run_notes.h"
#include "containers/container_test_support.h"
#include "sample_builder.h"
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

constexpr int kExitNotExamined = 2;
constexpr int kExitBadPath = 3;
constexpr const char* kNotFollowed = ": symbolic link, not followed";

RunResult Scan(const std::string& cwd, std::vector<std::string> args,
               bool separate = true) {
  args.insert(args.begin(), BuiltBinary("velkscan"));
  RunOptions options;
  options.separate_error = separate;
  options.working_directory = cwd;
  return RunProgram(args, options);
}

// The lines of standard error that end with `suffix`, in their order.
std::vector<std::string> LinesEnding(const std::string& text,
                                     const std::string& suffix) {
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(text, "\n")) {
    if (line.size() >= suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

std::vector<nlohmann::json> Records(const std::string& output) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : SplitLines(output, "\n")) {
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

// ---- links met in the walk --------------------------------------------------

// A tree whose links point at a file, at a directory above (a loop if it
// were followed), nowhere, and out of the tree; and a tree of links alone.
class WalkLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("tree");
    dir_.MakeDir("tree/SUB");
    dir_.Write("tree/A.EXE", samples::CleanMz(2000));
    dir_.Write("tree/SUB/B.COM", samples::CleanMz(1500));
    dir_.Write("outside.exe", samples::InfectMz(samples::CleanMz(2000), 438));
    AddTreeLinks();
    dir_.MakeDir("links");
    dir_.Symlink(dir_ / "tree", "links/TREE");
    dir_.Symlink(dir_ / "outside.exe", "links/OUT.EXE");
  }

  void AddTreeLinks() {
    dir_.Symlink("A.EXE", "tree/TO_FILE.EXE");
    dir_.Symlink("..", "tree/SUB/UP");
    dir_.Symlink("/nonexistent/x", "tree/SUB/NOWHERE");
    dir_.Symlink(dir_ / "outside.exe", "tree/OUT.EXE");
  }

  [[nodiscard]] std::set<std::string> Named(const std::string& tree,
                                            const std::set<std::string>& rel) {
    std::set<std::string> lines;
    for (const std::string& r : rel) {
      lines.insert("velkscan: " + (dir_ / tree) + "/" + r + kNotFollowed);
    }
    return lines;
  }

  TempDir dir_;
};

TEST_F(WalkLinks, EveryLinkIsNamedNeverFollowedInEveryRunForm) {
  const std::set<std::string> tree_links =
      Named("tree", {"TO_FILE.EXE", "SUB/UP", "SUB/NOWHERE", "OUT.EXE"});
  const std::set<std::string> only_links = Named("links", {"TREE", "OUT.EXE"});
  struct Case {
    const char* tree;
    std::vector<std::string> switches;
    int exit_code;
    long files;
  };
  const std::vector<Case> cases = {
      {"tree", {}, 0, 2},
      {"tree", {"--threads=1"}, 0, 2},
      {"tree", {"--exit-code"}, kExitNotExamined, 2},
      {"tree", {"--exit-code", "--threads=1"}, kExitNotExamined, 2},
      {"links", {}, 0, 0},
      {"links", {"--threads=1"}, 0, 0},
      {"links", {"--exit-code"}, kExitNotExamined, 0},
      {"links", {"--exit-code", "--threads=1"}, kExitNotExamined, 0},
  };
  std::vector<std::string> order;  // the walk's order of the first run
  for (const Case& c : cases) {
    std::vector<std::string> args = c.switches;
    args.push_back(c.tree);
    const RunResult run = Scan(dir_.Path(), args);
    const std::string label =
        std::string(c.tree) + " " +
        (c.switches.empty() ? "" : c.switches.front()) +
        (c.switches.size() > 1 ? " " + c.switches[1] : "");
    EXPECT_EQ(run.exit_code, c.exit_code) << label;
    // Links are not files checked, and nothing behind one was: the
    // infected file outside is never reached.
    EXPECT_EQ(ReadTotals(run.output).files, c.files) << label;
    EXPECT_EQ(ReadTotals(run.output).infected, 0) << label;
    EXPECT_EQ(run.output.find("symbolic"), std::string::npos) << label;
    const std::vector<std::string> lines =
        LinesEnding(run.error_output, kNotFollowed);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              std::string(c.tree) == "tree" ? tree_links : only_links)
        << label;
    EXPECT_EQ(lines.size(), std::string(c.tree) == "tree" ? 4U : 2U) << label;
    // One order, whichever form the listing takes.
    if (std::string(c.tree) == "tree") {
      if (order.empty()) order = lines;
      EXPECT_EQ(lines, order) << label;
    }
  }
}

TEST_F(WalkLinks, ScreenIsTheSameAsWithoutTheLinks) {
  for (const char* threads : {"--threads=1", "--threads=2"}) {
    const RunResult with = Scan(dir_.Path(), {threads, "tree"});
    ASSERT_EQ(::unlink((dir_ / "tree/TO_FILE.EXE").c_str()), 0);
    ASSERT_EQ(::unlink((dir_ / "tree/SUB/UP").c_str()), 0);
    ASSERT_EQ(::unlink((dir_ / "tree/SUB/NOWHERE").c_str()), 0);
    ASSERT_EQ(::unlink((dir_ / "tree/OUT.EXE").c_str()), 0);
    const RunResult without = Scan(dir_.Path(), {threads, "tree"});
    EXPECT_EQ(with.output, without.output) << threads;
    EXPECT_EQ(without.error_output, "") << threads;
    AddTreeLinks();  // again, for the next form
  }
}

TEST_F(WalkLinks, JsonHasANotExaminedRecordForEachLink) {
  for (const char* threads : {"--threads=1", "--threads=3"}) {
    const RunResult run =
        Scan(dir_.Path(), {"--json", "--exit-code", threads, "links"});
    EXPECT_EQ(run.exit_code, kExitNotExamined) << threads;
    std::set<std::string> paths;
    for (const nlohmann::json& record : Records(run.output)) {
      if (record["type"] == "not_examined") {
        EXPECT_EQ(record["reason"], "symbolic_link");
        EXPECT_EQ(record["message"], "symbolic link, not followed");
        paths.insert(record["path"].get<std::string>());
      }
      if (record["type"] == "end") {
        EXPECT_EQ(record["exit_code"], kExitNotExamined);
        EXPECT_EQ(record["totals"]["files_checked"], 0);
      }
    }
    EXPECT_EQ(paths, (std::set<std::string>{dir_ / "links/TREE",
                                            dir_ / "links/OUT.EXE"}))
        << threads;
    EXPECT_EQ(LinesEnding(run.error_output, kNotFollowed).size(), 2U);
  }
}

// A scan path that is a link keeps what it did: one to a directory is
// walked, one to a file is refused (now with its reason).
TEST_F(WalkLinks, ALinkGivenAsTheScanPathKeepsItsBehaviour) {
  const RunResult to_dir = Scan(dir_.Path(), {"--exit-code", "links/TREE"});
  EXPECT_EQ(to_dir.exit_code, kExitNotExamined);  // the links inside it
  EXPECT_EQ(ReadTotals(to_dir.output).files, 2);

  const RunResult to_file = Scan(dir_.Path(), {"tree/TO_FILE.EXE"});
  EXPECT_EQ(to_file.exit_code, kExitBadPath);
  EXPECT_NE(to_file.output.find(
                "FATAL ERROR: Invalid drive or path: tree/TO_FILE.EXE"),
            std::string::npos);
  EXPECT_EQ(to_file.error_output,
            "velkscan: tree/TO_FILE.EXE: symbolic link, not followed\n");
}

// ---- archives and disk images not opened ------------------------------------

class ArchivesNotOpened : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes floppy = MakeContainer(ContainerFormat::kFloppy,
                                       {Sample("TOOLS/EDIT.COM", "clean-mz")});
    dir_.MakeDir("tree");
    dir_.MakeDir("tree/DISKS");
    dir_.Write("tree/GAMES.zip",
               MakeContainer(ContainerFormat::kZip,
                             {Sample("PACMAN.EXE", "clean-mz")}));
    dir_.Write("tree/DISKS/DISK1.IMA", floppy);
    dir_.Write("tree/PLAIN.EXE", samples::CleanMz(2000));
    dir_.MakeDir("one");
    dir_.Write("one/ONLY.ZIP", MakeContainer(ContainerFormat::kZip,
                                             {Sample("A.EXE", "clean-mz")}));
    dir_.MakeDir("none");
    dir_.Write("none/PLAIN.EXE", samples::CleanMz(2000));
  }
  TempDir dir_;
};

TEST_F(ArchivesNotOpened, OneClosingLineAfterTheStatistics) {
  struct Case {
    std::vector<std::string> args;
    std::string last_error_line;  // empty: none of the kind
  };
  const std::string many =
      "velkscan: 2 archives and disk images not opened; --archives looks "
      "inside them";
  const std::vector<Case> cases = {
      {{"tree"}, many},
      {{"--threads=1", "tree"}, many},
      {{"--json", "tree"}, many},
      {{"one"},
       "velkscan: 1 archive or disk image not opened; --archives "
       "looks inside it"},
      {{"none"}, ""},
      {{"--archives", "tree"}, ""},
      {{"--archives", "one"}, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.args.front();
    const RunResult run = Scan(dir_.Path(), c.args, false);
    EXPECT_EQ(run.exit_code, 0) << label;
    const std::vector<std::string> lines = SplitLines(run.output, "\n");
    const auto closing =
        std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
          return line.find("not opened; --archives") != std::string::npos;
        });
    if (c.last_error_line.empty()) {
      EXPECT_EQ(closing, lines.end()) << label;
      continue;
    }
    ASSERT_NE(closing, lines.end()) << label;
    EXPECT_EQ(*closing, c.last_error_line) << label;
    // After the statistics (or the end record), and the last line.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("not opened") !=
                                     std::string::npos;
                            }),
              1)
        << label;
    const std::string rest(run.output.substr(run.output.find(*closing)));
    EXPECT_EQ(rest, *closing + "\n") << label;
  }
}

TEST_F(ArchivesNotOpened, TheScreenIsUnchanged) {
  const RunResult plain = Scan(dir_.Path(), {"tree"});
  const RunResult none = Scan(dir_.Path(), {"none"});
  EXPECT_EQ(plain.output.find("archives"), std::string::npos);
  EXPECT_EQ(ReadTotals(plain.output).files, 3);
  EXPECT_EQ(none.error_output, "");
}

TEST(ContainerExtension, CommonArchiveAndImageNamesInAnyCase) {
  struct Case {
    const char* path;
    bool counted;
  };
  const std::vector<Case> cases = {
      {"/a/GAMES.ZIP", true},
      {"/a/games.zip", true},
      {"X.ARJ", true},
      {"X.LZH", true},
      {"X.ARC", true},
      {"X.ZOO", true},
      {"D.IMG", true},
      {"D.IMA", true},
      {"D.DSK", true},
      {"cd.iso", true},
      {"a.7z", true},
      {"a.RaR", true},
      {"a.cab", true},
      {"a.tar", true},
      {"a.tar.gz", true},
      {"/a/ZIP", false},
      {"/a.zip/README", false},
      {"/a/.zip", false},
      {"X.ZIPX", false},
      {"X.EXE", false},
      {"X.", false},
      {"", false},
      {"X.Z", false},
      {"X.IM", false},
      {".zip", false},
      {"zip", false},
      {"/a/..zip", true},
      {"/d/x.GZ", true},
      {"X.ZIP.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::HasContainerExtension(c.path), c.counted) << c.path;
  }
}

// ---- why a scan path could not be entered -----------------------------------

TEST(UnenterablePath, ReasonBesideTheFatalErrorLine) {
  TempDir dir;
  dir.Write("FILE.EXE", samples::CleanMz(2000));
  dir.MakeDir("tree");
  dir.Symlink("/nonexistent/x", "DANGLING");
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // the path the FATAL ERROR line names
    std::string error;  // standard error, whole
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"MISSING"},
       "MISSING",
       "velkscan: MISSING: no such directory\n",
       kExitBadPath},
      {{"MISSING/"},
       "MISSING",
       "velkscan: MISSING: no such directory\n",
       kExitBadPath},
      {{"FILE.EXE/"},
       "FILE.EXE",
       "velkscan: FILE.EXE: not a directory\n",
       kExitBadPath},
      {{"FILE.EXE/SUB"},
       "FILE.EXE/SUB",
       "velkscan: FILE.EXE/SUB: not a directory\n",
       kExitBadPath},
      {{"DANGLING"},
       "DANGLING",
       "velkscan: DANGLING: no such directory\n",
       kExitBadPath},
      // One of several paths: the others are scanned.
      {{"MISSING", "tree"},
       "MISSING",
       "velkscan: MISSING: no such directory\n",
       kExitBadPath},
  };
  for (const Case& c : cases) {
    const RunResult run = Scan(dir.Path(), c.args);
    const std::string label = c.args.front();
    EXPECT_EQ(run.exit_code, c.exit_code) << label;
    EXPECT_NE(run.output.find("FATAL ERROR: Invalid drive or path: " + c.shown +
                              "\n"),
              std::string::npos)
        << label;
    EXPECT_EQ(run.error_output, c.error) << label;
  }
  // A file named alone is scanned, not refused.
  const RunResult file = Scan(dir.Path(), {"FILE.EXE"});
  EXPECT_EQ(file.exit_code, 0);
  EXPECT_EQ(file.error_output, "");
}

// A directory that the user may not enter, as an unprivileged user sees
// it (root enters every directory).
TEST(UnenterablePath, PermissionDeniedFromTheHostsError) {
  TempDir dir;
  dir.MakeDir("locked", 0700);
  dir.MakeDir("readable", 0755);
  const std::string locked = dir / "locked";
  const std::string inside = dir / "locked/SUB";
  // The temporary directory itself must be reachable by the other user.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                            ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(10);
    }
    if (std::strcmp(posix::UnenterableReason(locked), "permission denied") !=
        0) {
      ::_exit(11);
    }
    if (std::strcmp(posix::UnenterableReason(inside), "permission denied") !=
        0) {
      ::_exit(12);
    }
    if (std::strcmp(posix::UnenterableReason(dir / "readable"),
                    "cannot be entered") != 0) {
      ::_exit(13);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velk::testing
