// The real velkscan binary with the host's command line: --help and
// --version, the long forms of the switches, --color, command lines that
// are refused before anything is done, --exit-code, a single file as the
// scan path, and --full-paths. The record stream of --json is in
// velkscan_json_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/golden.h"
#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace samples = velk::samples;
using testing::ReadTotals;
using testing::ReplaceAll;
using testing::StripAnsi;

samples::Bytes Sample(const std::string& kind, std::size_t size = 2000) {
  const auto wanted = samples::ParseKind(kind, size);
  return wanted ? samples::Build(*wanted) : samples::Bytes{};
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A scan of a tree below a temporary directory, run from that directory
// (the bait programs and any entry named like a switch live there).
class Options : public ::testing::Test {
 protected:
  // A sample ("velkor-438", "clean-mz", ...) or "text" at `relative`
  // below `root`.
  void Put(const std::string& relative, const std::string& kind,
           const fs::path& root) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    const samples::Bytes bytes =
        kind == "text" ? samples::Bytes{'t', 'e', 'x', 't'} : Sample(kind);
    ASSERT_FALSE(bytes.empty()) << kind;
    ASSERT_TRUE(testing::WriteFileBytes(path, bytes)) << path;
  }
  void Put(const std::string& relative, const std::string& kind) {
    Put(relative, kind, root_);
  }
  [[nodiscard]] samples::Bytes Bytes(const std::string& relative) const {
    return testing::ReadFileBytes(root_ / relative);
  }

  // velkscan with `args`, "{root}" standing for the tree; standard error
  // apart.
  test::RunResult Run(const std::vector<std::string>& args,
                      test::RunOptions options = {}) const {
    std::vector<std::string> argv{test::BuiltBinary("velkscan")};
    for (const std::string& arg : args) {
      argv.push_back(ReplaceAll(arg, "{root}", root_.string()));
    }
    if (options.working_directory.empty()) {
      options.working_directory = temp_.Path();
    }
    options.separate_error = !options.terminal;
    return test::RunProgram(argv, options);
  }

  testing::TempDir temp_;
  fs::path root_ = fs::path(temp_.Path()) / "tree";
};

TEST_F(Options, HelpIsTheUsageScreenAndVersionOneLine) {
  const test::RunResult usage = Run({"-?"});
  ASSERT_EQ(usage.exit_code, 0);
  ASSERT_TRUE(Has(usage.output, "Usage and parameters")) << usage.output;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/?"}, {"GAMES", "-?", "-r"}, {}}) {
    SCOPED_TRACE(args.empty() ? "nothing" : args[0]);
    const test::RunResult again = Run(args);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.output, usage.output);
  }
  // --help and -h: the conventional help on standard output, whatever
  // else the line holds (but a refusal).
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"},
        {"-h"},
        {"GAMES", "-r", "--help"},
        {"--exit-code", "-h", "/data", "-d"},
        {"--json", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const test::RunResult help = Run(args);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: velkscan [OPTION]... PATH..."))
        << help.output;
    EXPECT_TRUE(help.output.ends_with("Full documentation: man velkscan\n"))
        << help.output;
    EXPECT_EQ(help.error_output, "");
  }
  EXPECT_EQ(Run({"--help", "--bogus"}).exit_code, 2);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"},
        {"{root}", "-r", "--version"},
        {"--json", "--version"}}) {
    SCOPED_TRACE(args.back());
    const test::RunResult version = Run(args);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, "Velkscan 1.21\n");
    EXPECT_EQ(version.error_output, "");
  }
}

// The long forms do what the short ones do, wherever they stand, and
// together they give what two DOS switch positions cannot hold.
TEST_F(Options, LongSwitchesActAsTheShortOnes) {
  struct Case {
    std::vector<std::string> long_form;
    std::vector<std::string> short_form;
  };
  const Case cases[] = {
      {{"{root}", "--repair"}, {"{root}", "-r"}},
      {{"--delete", "{root}"}, {"{root}", "-d"}},
      {{"{root}", "--all-files"}, {"{root}", "-a"}},
      {{"--all-files", "{root}", "--repair"}, {"{root}", "-a", "-r"}},
      {{"{root}", "-d", "--all-files"}, {"{root}", "/a", "/d"}},
      {{"{root}", "--repair", "-r"}, {"{root}", "-r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_form.back());
    std::vector<std::string> outputs;
    std::vector<std::vector<samples::Bytes>> trees;
    for (const auto* args : {&c.long_form, &c.short_form}) {
      ASSERT_TRUE(testing::RemoveTree(root_.string()));
      Put("SETUP.EXE", "velkor-438");
      Put("GAMES/TWICE.EXE", "velkor-666-434");
      Put("DOCS/MANUAL.TXT", "velkor-434");
      Put("CLEAN.EXE", "clean-mz");
      const test::RunResult run = Run(*args);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.error_output, "");
      outputs.push_back(run.output);
      trees.push_back({Bytes("SETUP.EXE"), Bytes("GAMES/TWICE.EXE"),
                       Bytes("DOCS/MANUAL.TXT"), Bytes("CLEAN.EXE")});
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(trees[0], trees[1]);
  }

  ASSERT_TRUE(testing::RemoveTree(root_.string()));
  Put("SETUP.EXE", "velkor-438");
  Put("MANUAL.TXT", "velkor-434");
  const test::RunResult all =
      Run({"--delete", "{root}", "--all-files", "--repair"});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_TRUE(Has(all.output, "(All files)")) << all.output;
  EXPECT_TRUE(Has(all.output, "2 infected, 2 cleaned.")) << all.output;
  EXPECT_FALSE(fs::exists(root_ / "SETUP.EXE"));
  EXPECT_FALSE(fs::exists(root_ / "MANUAL.TXT"));
}

// Colour sequences (SGR of a foreground colour), apart from the line
// clearing a terminal gets anyway.
bool Coloured(const std::string& output) {
  return Has(output, "\x1b[3") || Has(output, "\x1b[9");
}

TEST_F(Options, ColourIsChosenOrFollowsTheTerminal) {
  fs::create_directory(root_);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool terminal;
    std::vector<std::pair<std::string, std::string>> environment;
    bool coloured;
  };
  const Case cases[] = {
      {"a terminal", {"{root}"}, true, {{"TERM", "xterm"}}, true},
      {"--color=auto", {"--color=auto", "{root}"}, true, {}, true},
      {"a dumb terminal", {"{root}"}, true, {{"TERM", "dumb"}}, false},
      {"NO_COLOR", {"{root}"}, true, {{"NO_COLOR", "1"}}, false},
      {"NO_COLOR empty", {"{root}"}, true, {{"NO_COLOR", ""}}, true},
      {"--color=never", {"{root}", "--color=never"}, true, {}, false},
      {"a pipe", {"{root}"}, false, {}, false},
      {"--color=always on a pipe",
       {"{root}", "--color=always"},
       false,
       {},
       true},
      {"--color=always over NO_COLOR",
       {"--color=always", "{root}"},
       false,
       {{"NO_COLOR", "1"}, {"TERM", "dumb"}},
       true},
      {"--json never", {"{root}", "--json", "--color=always"}, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunOptions options;
    options.terminal = c.terminal;
    options.environment = {{"TERM", "xterm"}};
    options.environment.insert(options.environment.end(), c.environment.begin(),
                               c.environment.end());
    options.unset_environment = {"NO_COLOR"};
    const test::RunResult run = Run(c.args, options);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(Coloured(run.output), c.coloured) << run.output;
    EXPECT_TRUE(Has(StripAnsi(run.output), "0 files checked.") ||
                Has(run.output, "\"files_checked\":0"))
        << run.output;
  }
}

// Every file of a tree and its bytes.
std::map<std::string, samples::Bytes> TreeBytes(const fs::path& root) {
  std::map<std::string, samples::Bytes> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree[entry.path().string()] = entry.is_regular_file()
                                      ? testing::ReadFileBytes(entry.path())
                                      : samples::Bytes{};
  }
  return tree;
}

// A command line the host refuses: one line on standard error, exit code
// 2, nothing on standard output, and nothing done to the tree. The DOS
// rule took the words of the first rows by their second letter: -dryrun
// and -debug erased, -report and -recursive repaired.
TEST_F(Options, RefusedCommandLinesTouchNothing) {
  Put("SETUP.EXE", "velkor-438");
  Put("GAMES/TWICE.EXE", "velkor-666-434");
  Put("DOCS/MANUAL.TXT", "velkor-434");
  const auto before = TreeBytes(root_);
  fs::create_directory(fs::path(temp_.Path()) / "docs");
  struct Case {
    std::vector<std::string> args;
    std::string named;  // in the error line
  };
  const Case cases[] = {
      {{"{root}", "-dryrun"}, "'-dryrun'"},
      {{"{root}", "-debug"}, "'-debug'"},
      {{"{root}", "-report"}, "'-report'"},
      {{"{root}", "-recursive"}, "'-recursive'"},
      {{"{root}", "-json"}, "'-json'"},
      {{"{root}", "-x"}, "'-x'"},
      {{"{root}", "-i"}, "'-i'"},
      {{"{root}", "-v"}, "'-v'"},
      {{"{root}", "-q"}, "'-q'"},
      {{"-dryrun", "{root}", "-a"}, "'-dryrun'"},
      {{"{root}", "-a", "docs", "-Debug"}, "'-Debug'"},
      {{"{root}", "-r", "--bogus"}, "'--bogus'"},
      {{"--color=sometimes", "{root}", "-r"}, "'sometimes'"},
      {{"{root}", "--json=yes", "-d"}, "'--json'"},
      {{"{root}", "--threads", "-r"}, "'-r'"},
      {{"-r", "--delete"}, "no path to scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const test::RunResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(run.error_output.starts_with("velkscan: ")) << run.error_output;
    EXPECT_TRUE(Has(run.error_output, c.named)) << run.error_output;
    EXPECT_EQ(testing::SplitLines(run.error_output, "\n").size(), 1u)
        << run.error_output;
    EXPECT_EQ(TreeBytes(root_), before);
  }
  // Nothing was made where the scan runs: no bait program was written.
  EXPECT_EQ(testing::NamesIn(temp_.Path()),
            (std::vector<std::string>{"docs", "tree"}));
}

// Every form of a switch, in any case and in any position, does what its
// letter says.
TEST_F(Options, TheSwitchFormsOfTheUsageScreenStillWork) {
  enum Action { kRepair, kErase, kAllFiles };
  struct Case {
    std::vector<std::string> args;
    Action action;
  };
  const Case cases[] = {
      {{"{root}", "-r"}, kRepair},      {{"{root}", "/r"}, kRepair},
      {{"{root}", "-remove"}, kRepair}, {{"{root}", "-K"}, kRepair},
      {{"{root}", "-Kill"}, kRepair},   {{"-REMOVE", "{root}"}, kRepair},
      {{"{root}", "/K"}, kRepair},      {{"{root}", "-d"}, kErase},
      {{"{root}", "/d"}, kErase},       {{"{root}", "-DELETE"}, kErase},
      {{"/D", "{root}"}, kErase},       {{"{root}", "-a"}, kAllFiles},
      {{"{root}", "/A"}, kAllFiles},    {{"{root}", "-All"}, kAllFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ASSERT_TRUE(testing::RemoveTree(root_.string()));
    Put("SETUP.EXE", "velkor-438");
    Put("MANUAL.TXT", "velkor-434");
    const test::RunResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(!fs::exists(root_ / "SETUP.EXE"), c.action == kErase);
    if (c.action != kErase) {
      EXPECT_EQ(Bytes("SETUP.EXE") == samples::CleanMz(2000),
                c.action == kRepair);
    }
    EXPECT_EQ(Has(run.output, "(All files)"), c.action == kAllFiles);
    EXPECT_EQ(ReadTotals(run.output).infected, c.action == kAllFiles ? 2 : 1);
    EXPECT_EQ(Bytes("MANUAL.TXT"), Sample("velkor-434"));
  }
}

// Trees of many empty files: a walk long enough for a key or a closed
// pipe to stop it.
void PutManyFiles(const fs::path& root, int directories) {
  for (int d = 0; d < directories; ++d) {
    const fs::path dir = root / ("D" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) {
      ASSERT_TRUE(testing::WriteFileBytes(dir / ("F" + std::to_string(f)), {}));
    }
  }
}

TEST_F(Options, ExitCodeTellsWhatTheScanFound) {
  struct Case {
    const char* name;
    std::vector<std::string> tree;  // infected programs, by kind
    std::vector<std::string> args;
    int with_option;
    int without_option;
  };
  const Case cases[] = {
      {"clean", {"clean-mz"}, {"{root}"}, 0, 0},
      {"infected", {"clean-mz", "velkor-438"}, {"{root}"}, 1, 0},
      {"repaired", {"velkor-438"}, {"{root}", "-r"}, 1, 0},
      {"repair failed", {"com-velkor-438"}, {"{root}", "-r"}, 1, 0},
      {"erased", {"velkor-666"}, {"{root}", "--delete"}, 1, 0},
      {"usage", {"velkor-438"}, {}, 0, 0},
      {"invalid path", {}, {"{root}/nothere"}, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool option : {true, false}) {
      ASSERT_TRUE(testing::RemoveTree(root_.string()));
      fs::create_directories(root_);
      for (std::size_t i = 0; i < c.tree.size(); ++i) {
        Put("P" + std::to_string(i) + ".EXE", c.tree[i]);
      }
      std::vector<std::string> args = c.args;
      if (option) args.push_back("--exit-code");
      const test::RunResult run = Run(args);
      EXPECT_EQ(run.exit_code, option ? c.with_option : c.without_option)
          << option << run.output;
    }
  }
}

// Output lost (a full disk) turns a 0 into 5; what --exit-code found
// stays.
TEST_F(Options, ExitCodeWhenTheOutputIsLost) {
  Put("CLEAN.EXE", "clean-mz");
  auto run_to_full_disk = [&](const std::string& options) {
    const std::string command = "'" + test::BuiltBinary("velkscan") + "' '" +
                                root_.string() + "' " + options +
                                " >/dev/full 2>/dev/null; echo $?";
    return test::RunProgram({"/bin/bash", "-c", command}).output;
  };
  EXPECT_EQ(run_to_full_disk(""), "5\n");
  EXPECT_EQ(run_to_full_disk("--exit-code"), "5\n");
  EXPECT_EQ(run_to_full_disk("--json --exit-code"), "5\n");
  Put("GAME.EXE", "velkor-438");
  EXPECT_EQ(run_to_full_disk(""), "5\n");
  EXPECT_EQ(run_to_full_disk("--exit-code"), "1\n");
}

// A key on the terminal stops the walk: 6 with --exit-code, 0 without.
// The key is typed ahead, so it waits for the walk's first look.
TEST_F(Options, ExitCodeOfAWalkStoppedByAKey) {
  PutManyFiles(root_, 200);
  for (const bool option : {true, false}) {
    test::RunOptions options;
    options.terminal = true;
    options.input = "x";
    std::vector<std::string> args{"{root}"};
    if (option) args.push_back("--exit-code");
    const test::RunResult run = Run(args, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, option ? 6 : 0) << run.output;
    EXPECT_LT(ReadTotals(StripAnsi(run.output)).files, 20000);
  }
}

// A reader that goes away stops the walk (it learns of it at the next
// result line; the output passes what a pipe holds, so the walk meets
// the closed pipe): 6 with --exit-code, though infections were found.
TEST_F(Options, ExitCodeOfAWalkStoppedByAClosedPipe) {
  const auto made = test::RunProgram(
      {test::BuiltBinary("tools/velkscan-samples/velkscan-samples"), "tree",
       root_.string(), "--files", "5000", "--infected-every", "1"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  for (const bool option : {true, false}) {
    const std::string command =
        "'" + test::BuiltBinary("velkscan") + "' '" + root_.string() + "' " +
        (option ? "--exit-code" : "") +
        " 2>/dev/null | grep -q -m1 Velkor; echo \"${PIPESTATUS[0]}\"";
    const test::RunResult run = test::RunProgram({"/bin/bash", "-c", command});
    EXPECT_EQ(run.output, option ? "6\n" : "0\n");
  }
}

// A file whose path passes the 4,096-byte limit is counted and named as
// not examined: 2 with --exit-code, unless an infection was found (1).
TEST_F(Options, ExitCodeOfATreeNotWhollyExamined) {
  fs::create_directories(root_);
  const std::string name = std::string(150, 'x') + ".EXE";
  testing::MakeDeepFile(root_.string(), 3990, name);
  for (const bool infected : {false, true}) {
    SCOPED_TRACE(infected);
    if (infected) Put("A.EXE", "velkor-438");
    const test::RunResult with = Run({"{root}", "--exit-code"});
    EXPECT_EQ(with.exit_code, infected ? 1 : 2) << with.output;
    EXPECT_TRUE(
        with.error_output.ends_with(name + ": path too long, not examined\n"))
        << with.error_output;
    EXPECT_EQ(testing::SplitLines(with.error_output, "\n").size(), 1u);
    EXPECT_EQ(ReadTotals(with.output).files, infected ? 2 : 1);
    EXPECT_EQ(Run({"{root}"}).exit_code, 0);
  }
}

TEST_F(Options, ASingleFileIsScannedAlone) {
  Put("GAMES/GAME.EXE", "velkor-438");
  Put("GAMES/OTHER.EXE", "velkor-438");
  Put("GAMES/GAME/INNER.EXE", "velkor-438");  // a directory of that name
  Put("GAMES/README.TXT", "velkor-666");
  const std::string games = (root_ / "GAMES").string();
  // The result line of a file of GAMES: its path in the 51 columns.
  auto result_line = [&](const std::string& name, const char* variant) {
    const std::string path = games + "/" + name;
    return path + std::string(51 - path.size(), ' ') + variant;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string working_directory;  // empty: the temporary directory
    std::string scope;
    std::string result_line;  // empty: none
  };
  const Case cases[] = {
      {"absolute",
       {"{root}/GAMES/GAME.EXE"},
       "",
       "(EXE, COM, OV?)",
       result_line("GAME.EXE", "Velkor.438")},
      {"relative",
       {"GAME.EXE"},
       games,
       "(EXE, COM, OV?)",
       result_line("GAME.EXE", "Velkor.438")},
      {"through ..",
       {"../GAME.EXE"},
       games + "/GAME",
       "(EXE, COM, OV?)",
       result_line("GAME.EXE", "Velkor.438")},
      {"not a program name",
       {"{root}/GAMES/README.TXT"},
       "",
       "(EXE, COM, OV?)",
       ""},
      {"with -a whatever its name",
       {"{root}/GAMES/README.TXT", "-a"},
       "",
       "(All files)",
       result_line("README.TXT", "Velkor.666")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunOptions options;
    options.working_directory = c.working_directory;
    const test::RunResult run = Run(c.args, options);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The title frames the file's directory.
    EXPECT_TRUE(Has(run.output,
                    "\n" + testing::TitleBarText(games + " " + c.scope) + "\n"))
        << run.output;
    EXPECT_EQ(ReadTotals(run.output).files, 1) << run.output;
    EXPECT_EQ(ReadTotals(run.output).infected, c.result_line.empty() ? 0 : 1);
    if (!c.result_line.empty()) {
      EXPECT_TRUE(Has(run.output, "\n" + c.result_line + "\n")) << run.output;
    }
  }

  // A repair touches that file alone.
  const test::RunResult repair = Run({"{root}/GAMES/GAME.EXE", "--repair"});
  EXPECT_EQ(repair.exit_code, 0);
  EXPECT_EQ(Bytes("GAMES/GAME.EXE"), samples::CleanMz(2000));
  EXPECT_EQ(Bytes("GAMES/OTHER.EXE"), Sample("velkor-438"));
  EXPECT_EQ(Bytes("GAMES/GAME/INNER.EXE"), Sample("velkor-438"));
}

// What is not a file to scan alone stays an invalid path; a FIFO is
// counted as the walk counts one, never opened.
TEST_F(Options, ASingleEntryThatIsNoFile) {
  Put("GAME.EXE", "velkor-438");
  fs::create_symlink(root_ / "GAME.EXE", root_ / "LINK.EXE");
  ASSERT_EQ(::mkfifo((root_ / "PIPE.EXE").c_str(), 0600), 0);
  const test::RunResult slash = Run({"{root}/GAME.EXE/"});
  EXPECT_EQ(slash.exit_code, 3);
  EXPECT_TRUE(Has(slash.output, "FATAL ERROR: Invalid drive or path: " +
                                    root_.string() + "/GAME.EXE\n"))
      << slash.output;
  const test::RunResult link = Run({"{root}/LINK.EXE", "-r"});
  EXPECT_EQ(link.exit_code, 3);
  EXPECT_EQ(Bytes("GAME.EXE"), Sample("velkor-438"));
  const test::RunResult fifo = Run({"{root}/PIPE.EXE", "-a"});
  ASSERT_FALSE(fifo.timed_out);
  EXPECT_EQ(fifo.exit_code, 0);
  EXPECT_EQ(ReadTotals(fifo.output).files, 1) << fifo.output;
}

// A deep path: shortened on the screen, whole where nobody reads columns
// and the user asks for it.
TEST_F(Options, FullPathsInAFileOrAPipe) {
  const std::string relative =
      "A-RATHER-LONG-DIRECTORY-NAME/ANOTHER-LONG-DIRECTORY-NAME/GAME.EXE";
  const std::string shorter = "SHORT/GAME.EXE";
  Put(relative, "velkor-438");
  Put(shorter, "velkor-666");
  const std::string whole = root_.string() + "/" + relative;
  const std::string short_whole = root_.string() + "/" + shorter;

  const test::RunResult plain = Run({"{root}"});
  EXPECT_FALSE(Has(plain.output, whole)) << plain.output;
  EXPECT_TRUE(Has(plain.output, "..")) << plain.output;

  const test::RunResult full = Run({"{root}", "--full-paths"});
  EXPECT_EQ(full.exit_code, 0);
  EXPECT_TRUE(Has(full.output, "\n" + whole + " Velkor.438\n")) << full.output;
  // A path that fits the column is padded to it, as always.
  const std::string padded =
      short_whole.size() < 51
          ? short_whole + std::string(51 - short_whole.size(), ' ')
          : short_whole + " ";
  EXPECT_TRUE(Has(full.output, "\n" + padded + "Velkor.666\n")) << full.output;

  test::RunOptions terminal;
  terminal.terminal = true;
  const test::RunResult on_terminal = Run({"{root}", "--full-paths"}, terminal);
  EXPECT_FALSE(Has(StripAnsi(on_terminal.output), whole)) << on_terminal.output;
}

// Several paths, typed relative to where the run starts: one memory check,
// a title and a walk for each path in order, the FATAL ERROR line for one
// that cannot be entered (the others are still scanned), one statistics
// report over all of them, and exit code 3 for the path that failed.
TEST_F(Options, SeveralPathsInOneRun) {
  Put("A/SETUP.EXE", "velkor-438");
  Put("A/README.TXT", "text");
  Put("B/GAME.EXE", "velkor-666");
  const std::string a = (root_ / "A").string();
  const std::string b = (root_ / "B").string();
  auto result_line = [](const std::string& path, const std::string& verdict) {
    EXPECT_LT(path.size(), 47u) << "the test needs a short temporary path";
    return path + std::string(51 - path.size(), ' ') + verdict;
  };
  const std::string banner =
      "\n" +
      testing::TitleBarText(
          "Velkscan - Velkor Virus Detector and Remover \u25A0 Version 1.21") +
      "\nChecks memory first, then scans a drive or directory for Velkor "
      "viruses.\n\nGeneric virus test: -- OK! --\n\n";
  const std::string statistics =
      "\n" + testing::TitleBarText("Statistics") +
      "\n3 files checked. 1 MB scanned. 2 infected, 2 cleaned.\n" +
      testing::TitleBarText("Scanning finished! Have a virus free time!") +
      "\n";
  for (const bool exit_codes : {false, true}) {
    SCOPED_TRACE(exit_codes);
    ASSERT_TRUE(testing::RemoveTree(root_.string()));
    Put("A/SETUP.EXE", "velkor-438");
    Put("A/README.TXT", "text");
    Put("B/GAME.EXE", "velkor-666");
    std::vector<std::string> args{"tree/A", "-r", "tree/NONE", "tree/B/"};
    if (exit_codes) args.push_back("--exit-code");
    const test::RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.error_output, "velkscan: tree/NONE: no such directory\n");
    EXPECT_EQ(run.output,
              banner +
                  "\u25A0 Memory check passed! Now scanning \"tree/A\"\n\n" +
                  testing::TitleBarText(a + " (EXE, COM, OV?)") + "\n" +
                  result_line(a + "/SETUP.EXE", "Velkor.438 removed!") +
                  "\n\nFATAL ERROR: Invalid drive or path: tree/NONE\n\n" +
                  testing::TitleBarText(b + " (EXE, COM, OV?)") + "\n" +
                  result_line(b + "/GAME.EXE", "Velkor.666 removed!") + "\n" +
                  statistics);
    EXPECT_EQ(Bytes("A/SETUP.EXE"), samples::CleanMz(2000));
  }

  // Every path entered: exit code 0, or 1 with --exit-code for what was
  // found; the same path twice is scanned twice.
  Put("B/GAME.EXE", "velkor-666");
  const test::RunResult twice = Run({"{root}/B", "{root}/A", "{root}/B"});
  EXPECT_EQ(twice.exit_code, 0) << twice.output;
  EXPECT_EQ(ReadTotals(twice.output).files, 4);
  EXPECT_EQ(ReadTotals(twice.output).infected, 2);
  EXPECT_EQ(Run({"{root}/A", "{root}/B", "--exit-code"}).exit_code, 1);

  // The first path bad: the others still run.
  const test::RunResult first_bad = Run({"{root}/NONE", "-a", "{root}/A"});
  EXPECT_EQ(first_bad.exit_code, 3);
  EXPECT_TRUE(Has(
      first_bad.output,
      "Now scanning \"" + root_.string() +
          "/NONE\"\n\nFATAL ERROR: Invalid drive or path: " + root_.string() +
          "/NONE\n\n" + testing::TitleBarText(a + " (All files)") + "\n"))
      << first_bad.output;
  EXPECT_EQ(ReadTotals(first_bad.output).files, 2);
}

// The paths of a list on standard input, as find writes them: scanned as
// paths given on the line, in order, a name that looks like a switch too.
TEST_F(Options, PathsFromStandardInput) {
  Put("A/SETUP.EXE", "velkor-438");
  Put("-d/GAME.EXE", "velkor-666");
  const std::string a = (root_ / "A").string();
  const std::string dash = (root_ / "-d").string();
  const test::RunResult given = Run({a, dash, "-r"});
  for (const bool null : {false, true}) {
    SCOPED_TRACE(null);
    Put("A/SETUP.EXE", "velkor-438");
    Put("-d/GAME.EXE", "velkor-666");
    test::RunOptions options;
    const char end = null ? '\0' : '\n';
    options.input = "tree/A" + std::string(1, end) + "tree/-d" + end;
    std::vector<std::string> args{"--files-from=-", "-r"};
    if (null) args.push_back("-0");
    const test::RunResult listed = Run(args, options);
    EXPECT_EQ(listed.exit_code, 0) << listed.error_output;
    EXPECT_EQ(ReplaceAll(listed.output, "\"tree/A\"", "\"" + a + "\""),
              given.output);
    EXPECT_EQ(Bytes("-d/GAME.EXE"), samples::CleanMz(2000));
  }
}

// --exclude leaves entries out: not counted, not checked, not changed; a
// directory left out is not entered. A path of the command line is
// scanned whatever the patterns say.
TEST_F(Options, ExcludedEntriesAreLeftOut) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> infected;  // below the root, in the output
    int files;
  };
  const Case cases[] = {
      {{"{root}", "-r"},
       {"SETUP.EXE", "GAMES/DOOM.EXE", "GAMES/CACHE/X.EXE",
        "TOOLS/OVERLAY.OVL"},
       5},
      {{"{root}", "-r", "--exclude=*.OVL", "--exclude", "CACHE/"},
       {"SETUP.EXE", "GAMES/DOOM.EXE"},
       3},
      {{"--exclude=GAMES/*.EXE", "{root}", "-r"},
       {"SETUP.EXE", "GAMES/CACHE/X.EXE", "TOOLS/OVERLAY.OVL"},
       4},
      {{"{root}", "-r", "--exclude=/SETUP.EXE", "--exclude=GAMES"},
       {"TOOLS/OVERLAY.OVL"},
       2},
      {{"{root}/SETUP.EXE", "-r", "--exclude=SETUP.EXE"}, {"SETUP.EXE"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ASSERT_TRUE(testing::RemoveTree(root_.string()));
    Put("SETUP.EXE", "velkor-438");
    Put("README.TXT", "text");
    Put("GAMES/DOOM.EXE", "velkor-666");
    Put("GAMES/CACHE/X.EXE", "velkor-438");
    Put("TOOLS/OVERLAY.OVL", "velkor-434");
    const test::RunResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_EQ(ReadTotals(run.output).files, c.files) << run.output;
    EXPECT_EQ(ReadTotals(run.output).infected,
              static_cast<int>(c.infected.size()));
    for (const char* name : {"SETUP.EXE", "GAMES/DOOM.EXE", "GAMES/CACHE/X.EXE",
                             "TOOLS/OVERLAY.OVL"}) {
      const bool found = std::find(c.infected.begin(), c.infected.end(),
                                   name) != c.infected.end();
      EXPECT_EQ(Has(run.output, root_.string() + "/" + name), found) << name;
      EXPECT_EQ(Bytes(name) == samples::CleanMz(2000), found) << name;
    }
  }
}

// --one-file-system: a directory on another file system below the scan
// root (a tmpfs mounted in a mount namespace of the run's own) is named on
// standard error and not entered; without it, it is walked.
TEST_F(Options, OneFileSystemStopsAtAMountPoint) {
  Put("SETUP.EXE", "velkor-438");
  Put("STAGE/INNER.EXE", "velkor-666", temp_.Path());
  fs::create_directories(root_ / "MNT");
  auto run_mounted = [&](const std::string& options) {
    const std::string command =
        "mount -t tmpfs none '" + (root_ / "MNT").string() + "' && cp '" +
        temp_.Path() + "/STAGE/INNER.EXE' '" + (root_ / "MNT").string() +
        "/' && exec '" + test::BuiltBinary("velkscan") + "' '" +
        root_.string() + "' " + options;
    test::RunOptions run_options;
    run_options.separate_error = true;
    return test::RunProgram(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", command}, run_options);
  };
  const test::RunResult whole = run_mounted("");
  if (whole.exit_code != 0 || !Has(whole.output, "INNER.EXE")) {
    GTEST_SKIP() << "no mount namespace here: " << whole.error_output;
  }
  EXPECT_EQ(ReadTotals(whole.output).files, 2);
  const test::RunResult one = run_mounted("--one-file-system --exit-code");
  EXPECT_EQ(one.exit_code, 1) << one.error_output;
  EXPECT_EQ(ReadTotals(one.output).files, 1) << one.output;
  EXPECT_FALSE(Has(one.output, "INNER.EXE")) << one.output;
  EXPECT_EQ(one.error_output,
            "velkscan: " + root_.string() + "/MNT: mount point, not entered\n");
}

// A later path is entered as the first one is: through a link the user
// named, also when it reads as "current directory/name", the form a walk
// uses for the entries it never follows; a link inside the tree is still
// not followed.
TEST_F(Options, ALaterPathMayBeALink) {
  Put("A/SETUP.EXE", "velkor-438");
  Put("B/GAME.EXE", "velkor-666");
  fs::create_directory_symlink(root_ / "B", root_ / "LINK");
  fs::create_directory_symlink(root_ / "B", root_ / "A" / "INNER");
  test::RunOptions options;
  options.working_directory = root_.string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"{root}/A", "{root}/LINK"},
        {"A", "LINK"},
        {"{root}/LINK", "{root}/A"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const test::RunResult run = Run(args, options);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ReadTotals(run.output).files, 2) << run.output;
    EXPECT_TRUE(Has(run.output, root_.string() + "/B/GAME.EXE")) << run.output;
    EXPECT_FALSE(Has(run.output, "INNER")) << run.output;
  }
}

// Options that take a value take it with "=" or as the next parameter.
TEST_F(Options, ThreadsAsTheNextParameter) {
  Put("SETUP.EXE", "velkor-438");
  const test::RunResult joined = Run({"{root}", "--threads=4"});
  const test::RunResult apart = Run({"--threads", "4", "{root}"});
  EXPECT_EQ(apart.exit_code, 0) << apart.error_output;
  EXPECT_EQ(apart.output, joined.output);
  EXPECT_EQ(ReadTotals(apart.output).infected, 1);
}

}  // namespace
}  // namespace velk
