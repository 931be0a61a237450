// The real velkscan binary, its whole standard output compared with golden
// files under tests/golden/: the usage screen, the FATAL ERROR exit, and
// scans of fresh trees of synthetic samples, plain, with -r, -d and -a,
// with deep paths and hostile names. Each scan's tree is compared
// afterwards too (tests/golden/<case>.files.txt: what became of every
// file). The README's example is run the same way and compared with the
// text of README.md itself.
//
// How the golden files stay the same on every machine, and how to rewrite
// them (VELK_UPDATE_GOLDEN=1): see support/golden.h.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/golden.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace samples = velk::samples;
using testing::FixedLengthRoot;
using testing::kRootPlaceholder;

// An entry of a tree below the scan root.
struct Entry {
  std::string path;  // "/" between names; a directory ends in "/"
  // A sample kind of velkscan-samples ("velkor-666-434", "clean-mz", ...),
  // or "text" for a short text file; none for a directory.
  std::string kind;
  std::size_t size = 2000;  // of the clean host
  mode_t mode = 0644;
};
using Tree = std::vector<Entry>;

// A collection with a bit of everything: clean programs, each removable
// variant, a double infection, one whose inner layer is unknown, unknown
// and overlong bodies, a program without the MZ mark (its repair fails),
// a read-only file, a near miss of the rule, files too small or too large
// to be checked, an infected text file (checked with -a only), a
// lower-case name, a dot-directory and an empty directory.
const Tree kCollection = {
    {"CLEAN.EXE", "clean-mz"},
    {"CLEAN.COM", "clean-com", 1500},
    {"README.TXT", "text"},
    {"SETUP.EXE", "velkor-438"},
    {"TINY.EXE", "velkor-60", 33},
    {"GAMES/TETRIS.EXE", "velkor-511"},
    {"GAMES/LOCKED.EXE", "velkor-513", 2000, 0444},
    {"GAMES/ARCADE/PACMAN.EXE", "velkor-438"},
    {"GAMES/ARCADE/INVADERS.EXE", "velkor-666-434"},
    {"GAMES/ARCADE/MIXED.EXE", "velkor-500-438"},
    {"GAMES/ARCADE/SAVE.DAT", "text"},
    {"TOOLS/PKUNZIP.EXE", "velkor-500"},
    {"TOOLS/FORMAT.COM", "com-velkor-438"},
    {"TOOLS/HUGE.EXE", "velkor-6000"},
    {"TOOLS/OVERLAY.OVL", "velkor-434"},
    {"TOOLS/lower.exe", "velkor-666"},
    {"TOOLS/NEAR.EXE", "miss-mcb-window"},
    {"TOOLS/BIG.EXE", "velkor-438", 70000},
    {"DOCS/MANUAL.TXT", "velkor-438"},
    {"DOCS/NOTES.TXT", "text"},
    {".CACHE/HIDDEN.EXE", "velkor-434"},
    {"EMPTY/", ""},
};

// A file deep enough that its result line shows the path's two ends.
const Tree kDeepFile = {
    {"A-RATHER-LONG-DIRECTORY-NAME/ANOTHER-LONG-DIRECTORY-NAME/"
     "YET-ANOTHER-LEVEL/INFECTED.EXE",
     "velkor-438"},
    {"A-RATHER-LONG-DIRECTORY-NAME/CLEAN.EXE", "clean-mz"},
};

// The scan root given deeper than a line holds: the memory line and the
// scan title lose its middle, never their quote, scope or frame.
const std::string kDeepRoot = [] {
  std::string path;
  for (int i = 0; i < 12; ++i) path += "/abcdefghijklmnopqrstuvwxyz0123";
  return path;
}();
const Tree kDeepRootTree = {
    {kDeepRoot.substr(1) + "/INFECTED.EXE", "velkor-438"}};

// Names that must not reach the terminal as they are: control characters
// (an escape sequence, a bell, a newline, a tab, DEL) and bytes that are
// not UTF-8 show as "?", a valid UTF-8 name as itself. Each infected one
// has a directory of its own, since the lines of files whose names are
// shown altered cannot be put in the listing's order by name.
const Tree kOddNames = {
    {"CONTROL/\x1b[2J\x07.EXE", "velkor-438"},
    {"CONTROL/CLEAN\x01.EXE", "clean-mz"},
    {"NEWLINE/TWO\nLINES.EXE", "velkor-434"},
    {"BADUTF8/\xff\xfe\x80.EXE", "velkor-666"},
    {"CUTUTF8/CUT\xc3.EXE", "velkor-511"},
    {"ODDDIR/D\x7fIR\tX/GAME.EXE", "velkor-513"},
    {"UMLAUT/GR\xc3\x9cN.EXE", "velkor-438"},
};

const Tree kEmpty = {};

const Tree kSingleSubdirectory = {
    {"ONLY/GAME.EXE", "velkor-438"},
    {"ONLY/GAME.DAT", "text"},
};

// The scan root given with "." and ".." and a trailing "/": the title
// shows the canonical path, the memory line the path as typed.
const Tree kGames = {
    {"games/PLAY.BAT", "text"},
    {"games/arcade/PACMAN.EXE", "velkor-438"},
};

const Tree kSmall = {
    {"CLEAN.EXE", "clean-mz"},
    {"GAMES/PACMAN.EXE", "velkor-438"},
};

// The README's example tree: the three programs it names and three clean
// files (TOOLS/LIST.COM, ARCADE/TETRIS.EXE, README.TXT), six files.
const Tree kReadmeTree = {
    {"TOOLS/PKUNZIP.EXE", "velkor-500"},
    {"TOOLS/LIST.COM", "clean-com", 1500},
    {"ARCADE/INVADERS.EXE", "velkor-666-434"},
    {"ARCADE/PACMAN.EXE", "velkor-438"},
    {"ARCADE/TETRIS.EXE", "clean-mz"},
    {"README.TXT", "text"},
};

std::vector<std::uint8_t> BytesOf(const Entry& entry) {
  if (entry.kind == "text") {
    const std::string text = "Not a program.\r\n";
    return {text.begin(), text.end()};
  }
  const auto wanted = samples::ParseKind(entry.kind, entry.size);
  return wanted ? samples::Build(*wanted) : samples::Bytes{};
}

bool IsDirectory(const Entry& entry) { return entry.path.ends_with('/'); }

void Build(const std::string& root, const Tree& tree) {
  for (const Entry& entry : tree) {
    const fs::path path = fs::path(root) / entry.path;
    fs::create_directories(IsDirectory(entry) ? path : path.parent_path());
    if (IsDirectory(entry)) continue;
    const std::vector<std::uint8_t> bytes = BytesOf(entry);
    ASSERT_FALSE(bytes.empty()) << entry.kind;
    ASSERT_TRUE(testing::WriteFileBytes(path, bytes)) << path;
    ASSERT_EQ(::chmod(path.c_str(), entry.mode), 0) << path;
  }
  // Directories alike whatever the umask.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_directory() && !item.is_symlink()) {
      ASSERT_EQ(::chmod(item.path().c_str(), 0755), 0) << item.path();
    }
  }
}

// What became of a file written as `entry`: as written, its infected
// layers all or partly removed, or other bytes.
std::string Fate(const Entry& entry, const std::string& full) {
  const std::vector<std::uint8_t> now = testing::ReadFileBytes(full);
  if (now == BytesOf(entry)) return "as written";
  auto wanted = samples::ParseKind(entry.kind, entry.size);
  if (wanted && wanted->kind == samples::WantedSample::Kind::kInfectedMz) {
    const std::vector<std::size_t> layers = wanted->layers;
    for (std::size_t left = 0; left < layers.size(); ++left) {
      wanted->layers.assign(layers.begin(),
                            layers.begin() + static_cast<std::ptrdiff_t>(left));
      const samples::Bytes stage =
          left == 0 ? samples::CleanMz(entry.size) : samples::Build(*wanted);
      if (now == stage) {
        return left == 0
                   ? "the clean host"
                   : "the host with its first " + std::to_string(left) +
                         " of " + std::to_string(layers.size()) + " layers";
      }
    }
  }
  return "other bytes (" + std::to_string(now.size()) + ")";
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Every file and directory of the tree after a run, in byte order of the
// paths, each with its mode and its fate; one of the tree that is gone is
// "erased" (no mode), one that was not written is "new".
std::string TreeAfter(const std::string& root, const Tree& tree) {
  std::map<std::string, std::string> lines;
  std::map<std::string, const Entry*> written;
  for (const Entry& entry : tree) {
    if (!IsDirectory(entry)) written[entry.path] = &entry;
  }
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(item.path(), root).string();
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      lines[relative + "/"] = ModeText(st.st_mode) + "  directory";
      continue;
    }
    const auto known = written.find(relative);
    lines[relative] = ModeText(st.st_mode) + "  " +
                      (known == written.end()
                           ? "new (" + std::to_string(st.st_size) + " bytes)"
                           : Fate(*known->second, item.path().string()));
  }
  for (const auto& [relative, entry] : written) {
    if (lines.count(relative) == 0) lines[relative] = "----  erased";
  }
  std::string text;
  for (const auto& [relative, line] : lines) {
    text += testing::Visible(relative) + "  " + line + "\n";
  }
  return text;
}

enum class WorkingDirectory { kElsewhere, kRoot };

struct GoldenCase {
  const char* name;    // of the test
  const char* golden;  // tests/golden/<golden>.txt (and .files.txt)
  const Tree* tree;
  std::vector<std::string> args;  // "{root}" stands for the scan root
  int exit_code = 0;
  WorkingDirectory cwd = WorkingDirectory::kElsewhere;
};

const GoldenCase kCases[] = {
    {"UsageWithoutParameters", "usage", &kEmpty, {}},
    {"UsageForQuestionMark", "usage", &kEmpty, {"-?"}},
    {"UsageForSlashQuestionMarkAndMore", "usage", &kEmpty, {"/?", "-r"}},
    {"FatalErrorForAMissingPath",
     "fatal-missing-path",
     &kEmpty,
     {"{root}/not/there/"},
     3},
    {"FatalErrorShowsControlCharactersAsQuestionMarks",
     "fatal-control-characters",
     &kEmpty,
     {"/nonexistent/a\x1b"
      "b\tc"},
     3},
    {"PlainScan", "collection-plain", &kCollection, {"{root}"}},
    {"RemoveLayersOneByOne",
     "collection-remove",
     &kCollection,
     {"{root}", "-r"}},
    {"DeleteInfectedFiles",
     "collection-delete",
     &kCollection,
     {"{root}", "-d"}},
    {"AllFiles", "collection-all", &kCollection, {"{root}", "-a"}},
    {"RemoveInAllFilesWithOtherSpellings",
     "collection-remove-all",
     &kCollection,
     {"{root}", "/A", "-kill"}},
    {"DeepPathIsShortened", "deep-file", &kDeepFile, {"{root}", "-r"}},
    {"DeepScanRootKeepsTheEndsOfItsLines",
     "deep-scan-root",
     &kDeepRootTree,
     {"{root}" + kDeepRoot + "/"}},
    {"HostileNamesAreShownHarmless", "odd-names", &kOddNames, {"{root}", "-r"}},
    {"EmptyDirectory", "empty-directory", &kEmpty, {"{root}"}},
    {"SingleSubdirectory",
     "single-subdirectory",
     &kSingleSubdirectory,
     {"{root}", "-r"}},
    {"ScanTitleShowsTheCanonicalPath",
     "canonical-title",
     &kGames,
     {"{root}/games/./arcade/../", "-a"}},
    {"CurrentDirectory",
     "current-directory",
     &kSmall,
     {"."},
     0,
     WorkingDirectory::kRoot},
};

// Names the case in gtest's messages, rather than its bytes.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> Arguments(const GoldenCase& c,
                                   const std::string& root) {
  std::vector<std::string> argv{test::BuiltBinary("velkscan")};
  for (const std::string& arg : c.args) {
    argv.push_back(testing::ReplaceAll(arg, "{root}", root));
  }
  return argv;
}

// A run as the golden files hold it: on pipes, standard error apart, in a
// terminal's environment (so that plain output proves the pipe is seen).
test::RunResult RunVelkscan(const std::vector<std::string>& argv,
                            const std::string& working_directory) {
  test::RunOptions options;
  options.separate_error = true;
  options.working_directory = working_directory;
  options.environment = {{"TERM", "xterm"}};
  options.unset_environment = {"NO_COLOR"};
  options.timeout = std::chrono::seconds{60};
  return test::RunProgram(argv, options);
}

// The output with the root written as `shown`; a failure when the root's
// random part still shows somewhere (a path cut inside it), which would
// make the output differ from run to run.
std::string Normalised(const std::string& output, const std::string& root,
                       std::string_view shown) {
  const std::string text = testing::ReplaceAll(output, root, shown);
  const std::string random = root.substr(root.size() - 6);
  EXPECT_EQ(text.find(random), std::string::npos)
      << "the root's random part " << random << " shows in the output";
  return text;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, WholeOutputAndTree) {
  const GoldenCase& c = GetParam();
  FixedLengthRoot root;
  testing::TempDir elsewhere;
  ASSERT_NO_FATAL_FAILURE(Build(root.Path(), *c.tree));
  // Read before the run: -d erases, -r replaces files.
  const auto listing =
      testing::WalkOrder(root.Path(), std::string(kRootPlaceholder), false);
  const auto sorted =
      testing::WalkOrder(root.Path(), std::string(kRootPlaceholder), true);

  const test::RunResult run = RunVelkscan(
      Arguments(c, root.Path()),
      c.cwd == WorkingDirectory::kRoot ? root.Path() : elsewhere.Path());
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
  // Standard error names each repair that failed and why each path of a
  // FATAL ERROR could not be entered, and nothing else.
  const auto count = [&run](const char* text) {
    std::size_t n = 0;
    for (std::size_t at = run.output.find(text); at != std::string::npos;
         at = run.output.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  std::size_t named = 0;
  std::size_t unentered = 0;
  for (std::size_t at = 0; at < run.error_output.size();) {
    const std::size_t end = run.error_output.find('\n', at);
    const std::string line = run.error_output.substr(at, end - at);
    if (line.ends_with(": no such directory")) {
      ++unentered;
    } else {
      EXPECT_TRUE(line.ends_with(": could not be repaired")) << line;
      ++named;
    }
    at = end == std::string::npos ? run.error_output.size() : end + 1;
  }
  EXPECT_EQ(named, count(" repair failed!")) << run.error_output;
  EXPECT_EQ(unentered, count("FATAL ERROR: ")) << run.error_output;
  // On a pipe, even with TERM set: no colour or cursor sequence, no
  // carriage return of a progress line.
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.output.find('\r'), std::string::npos);
  EXPECT_TRUE(testing::MatchesGolden(
      std::string(c.golden) + ".txt",
      Normalised(run.output, root.Path(), kRootPlaceholder), listing, sorted));
  if (!c.tree->empty()) {
    EXPECT_TRUE(testing::MatchesGolden(std::string(c.golden) + ".files.txt",
                                       TreeAfter(root.Path(), *c.tree), {},
                                       {}));
  }
  // The bait programs of the memory check are gone again.
  EXPECT_EQ(testing::NamesIn(elsewhere.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Velkscan, Golden, ::testing::ValuesIn(kCases),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// --- The README's example ------------------------------------------------

// The example of README.md: the command after "$ " and the output below
// it, the 4-space indent taken off; the output's first line is the blank
// line the program starts with.
struct ReadmeExample {
  std::vector<std::string> command;  // "scripts/run", "~/dos", "-r"
  std::string output;
};

ReadmeExample ExampleOfReadme() {
  std::ifstream in(std::string(VELK_SOURCE_DIR) + "/README.md");
  std::vector<std::string> block;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) {
      if (in_section) break;
      in_section = line == "## Example";
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("    ") || (line.empty() && !block.empty())) {
      block.push_back(line.empty() ? line : line.substr(4));
    } else if (!block.empty()) {
      break;  // the prose after the example
    }
  }
  while (!block.empty() && block.back().empty()) block.pop_back();
  ReadmeExample example;
  if (block.empty() || !block[0].starts_with("$ ")) return example;
  std::string word;
  for (const char c : block[0].substr(2) + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      example.command.push_back(word);
      word.clear();
    }
  }
  for (std::size_t i = 1; i < block.size(); ++i) {
    example.output += block[i] + "\n";
  }
  return example;
}

// The path the example shows for its root: what it says it scans.
std::string ShownRoot(const std::string& output) {
  const std::string mark = "Now scanning \"";
  const std::size_t at = output.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t start = at + mark.size();
  return output.substr(start, output.find('"', start) - start);
}

TEST(GoldenReadme, TheExampleIsWhatTheProgramPrints) {
  const ReadmeExample example = ExampleOfReadme();
  ASSERT_GE(example.command.size(), 2u) << "README.md has no example";
  ASSERT_EQ(example.command[0], "scripts/run");
  const std::string shown = ShownRoot(example.output);
  FixedLengthRoot root;
  // The same length, so that bars and columns come out as in the README.
  ASSERT_EQ(shown.size(), root.Path().size()) << shown;
  testing::TempDir elsewhere;
  ASSERT_NO_FATAL_FAILURE(Build(root.Path(), kReadmeTree));
  const auto listing = testing::WalkOrder(root.Path(), shown, false);

  // scripts/run PATH SWITCHES runs velkscan PATH SWITCHES.
  std::vector<std::string> argv{test::BuiltBinary("velkscan"), root.Path()};
  argv.insert(argv.end(), example.command.begin() + 2, example.command.end());
  const test::RunResult run = RunVelkscan(argv, elsewhere.Path());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, "");

  // The README lists the result lines in one order; the walk gives them
  // in this tree's listing order.
  const testing::OrderedOutput expected =
      testing::OrderResultLines(example.output, listing);
  ASSERT_EQ(expected.error, "");
  const std::string diff = testing::LineDiff(
      expected.text, Normalised(run.output, root.Path(), shown));
  EXPECT_TRUE(diff.empty())
      << "README.md's example is not what velkscan prints (README.md is to "
         "be corrected):\n"
      << diff;

  // What the prose below the example says of the files.
  const auto read = [&](const std::string& relative) {
    return testing::ReadFileBytes(root / relative);
  };
  EXPECT_EQ(read("ARCADE/INVADERS.EXE"), samples::CleanMz(2000));
  EXPECT_EQ(read("ARCADE/PACMAN.EXE"), samples::CleanMz(2000));
  EXPECT_EQ(read("TOOLS/PKUNZIP.EXE"), BytesOf(kReadmeTree[0]));
}

}  // namespace
}  // namespace velk
