// Hostile scenarios for what the real velkscan binary says: a run never
// claims what it did not do and never keeps quiet about what it did not
// examine. One table, each row a tree, a command line, a standard output
// (a pipe, a full disk, a closed descriptor), perhaps faults or a signal
// at a chosen call (the velkscan-faults build), and what must hold after
// it; every run has a time limit, and every run that is not killed leaves
// nothing in its current directory nor below its $TMPDIR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace samples = velk::samples;
using samples::Bytes;

const Bytes kHost = samples::CleanMz(2000);
const Bytes kInfected = samples::InfectMz(kHost, 438);
const Bytes kInnerLayer = samples::InfectMz(kHost, 434);
const Bytes kTwice = samples::InfectMz(kInnerLayer, 438);

constexpr const char* kTooLong = ": path too long, not examined";
constexpr const char* kUnreadable = ": cannot be read, not examined";
constexpr const char* kVanished =
    ": changed or vanished before the check, not examined";

enum class Output { kPipe, kFullDisk, kClosed };

// A scan's world: the tree, the current directory of the run and its
// $TMPDIR, side by side in one temporary directory.
struct Scene {
  Scene() {
    base.MakeDir("tree");
    base.MakeDir("work");
    base.MakeDir("tmp");
  }
  [[nodiscard]] std::string Root() const { return base / "tree"; }
  // Writes a file of the tree, making its directories.
  void Put(const std::string& relative, const Bytes& bytes) const {
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
      const std::string dir = "tree/" + relative.substr(0, slash);
      if (!base.Exists(dir)) base.MakeDir(dir);
    }
    base.Write("tree/" + relative, bytes);
  }
  [[nodiscard]] Bytes Get(const std::string& relative) const {
    return base.Read("tree/" + relative);
  }

  testing::TempDir base;
  std::string note;  // what a row's tree builder tells its check
};

struct Row {
  const char* name;
  std::function<void(Scene&)> build;
  std::vector<std::string> switches;
  Output output = Output::kPipe;
  std::string faults;         // VELK_HOST_FAULTS for velkscan-faults
  bool unprivileged = false;  // run as "nobody" when the tests are root
  bool killed = false;        // the run ends by a signal of its own
  std::function<void(const Scene&, const test::RunResult&)> check;
};

// A copy of `binary` in `dir` that every user can run: the build may lie
// below a home that another user cannot enter (mode 0700). Empty when it
// cannot be made.
std::string CopyForAnyUser(const std::string& binary, const std::string& dir) {
  const std::string copy = dir + "/" + binary.substr(binary.rfind('/') + 1);
  const Bytes bytes = testing::ReadFileBytes(binary);
  if (bytes.empty() || !testing::WriteFileBytes(copy, bytes) ||
      ::chmod(copy.c_str(), 0755) != 0) {
    return "";
  }
  return copy;
}

test::RunResult RunRow(const Row& row, const Scene& scene) {
  std::string binary = test::BuiltBinary(
      row.faults.empty() ? "velkscan" : "tests/velkscan-faults");
  std::vector<std::string> argv;
  if (row.unprivileged && ::geteuid() == 0) {
    binary = CopyForAnyUser(binary, scene.base.Path());
    EXPECT_FALSE(binary.empty()) << "cannot copy the program for nobody";
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
            "--clear-groups", "--"};
  }
  // The shell sets up the standard output and then becomes the program.
  const char* redirect = row.output == Output::kFullDisk ? " >/dev/full"
                         : row.output == Output::kClosed ? " >&-"
                                                         : "";
  argv.insert(argv.end(),
              {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\"") + redirect,
               binary, scene.Root()});
  argv.insert(argv.end(), row.switches.begin(), row.switches.end());
  test::RunOptions options;
  options.working_directory = scene.base / "work";
  options.environment = {{"TMPDIR", scene.base / "tmp"}};
  if (!row.faults.empty())
    options.environment.push_back({"VELK_HOST_FAULTS", row.faults});
  options.separate_error = true;
  options.timeout = std::chrono::seconds(60);
  return test::RunProgram(argv, options);
}

std::vector<std::string> Lines(const std::string& text) {
  return testing::SplitLines(text, "\n");
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- files past the path limit ------------------------------------------

// The tree of the issue: nested directories of 199-character names, four
// infected programs in each (names of 5, 60, 120 and 180 characters). The
// first level's name is chosen so that the deepest directory the walk can
// enter has a path of 3,994 bytes: there the two short names fit in 4,096
// bytes and the two long ones do not; the level below is past the limit.
// Paths this long are made below directory descriptors.
constexpr std::size_t kDeepestEntered = 3994;
constexpr std::size_t kLevelsPast = 2;
const std::vector<std::string> kDeepNames = {
    "A.EXE", std::string(56, 'b') + ".EXE", std::string(116, 'c') + ".EXE",
    std::string(176, 'd') + ".EXE"};

// Calls `visit(dir_fd, path_length, level)` for every level of the deep
// tree below `root`, creating it when `create`.
void ForEachDeepLevel(
    const std::string& root, bool create,
    const std::function<void(int, std::size_t, std::size_t)>& visit) {
  const std::size_t root_length = root.size();
  std::size_t first = (kDeepestEntered - root_length - 1) % 200;
  if (first == 0) first = 200;
  const std::size_t entered =
      (kDeepestEntered - root_length - 1 - first) / 200 + 1;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::size_t length = root_length;
  for (std::size_t level = 1; level <= entered + kLevelsPast; ++level) {
    const std::string name(level == 1 ? first : 199, 'n');
    if (create) {
      ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    }
    const int next =
        ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    length += 1 + name.size();
    visit(fd, length, level);
  }
  ::close(fd);
}

void WriteAt(int dir_fd, const std::string& name, const Bytes& bytes) {
  const int fd =
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

Bytes ReadAt(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  Bytes bytes(70000);
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

void BuildDeepTree(Scene& scene) {
  std::size_t levels = 0;
  ForEachDeepLevel(scene.Root(), true, [&](int fd, std::size_t, std::size_t) {
    for (const std::string& name : kDeepNames) WriteAt(fd, name, kInfected);
    ++levels;
  });
  scene.note = std::to_string(levels - kLevelsPast);  // levels entered
}

void CheckDeepTree(const Scene& scene, const test::RunResult& run) {
  const long entered = std::stol(scene.note);
  const testing::Totals totals = testing::ReadTotals(run.output);
  EXPECT_EQ(totals.files, 4 * entered) << "every file listed is counted";
  EXPECT_EQ(totals.infected, 4 * entered - 2);
  EXPECT_EQ(totals.cleaned, 4 * entered - 2);
  // The two long names of the deepest directory entered, and the
  // directory below it, each on a line of its own.
  const std::vector<std::string> lines = Lines(run.error_output);
  std::multiset<std::string> ends;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("velkscan: " + scene.Root() + "/", 0), 0u) << line;
    EXPECT_NE(line.find("..."), std::string::npos) << line;
    EXPECT_TRUE(EndsWith(line, kTooLong)) << line;
    const std::size_t slash = line.rfind('/');
    ends.insert(line.substr(
        slash + 1, line.size() - slash - 1 - std::string(kTooLong).size()));
  }
  EXPECT_EQ(ends, (std::multiset<std::string>{kDeepNames[2], kDeepNames[3],
                                              std::string(199, 'n')}));
  // What fitted was repaired; nothing else was touched.
  ForEachDeepLevel(
      scene.Root(), false, [&](int fd, std::size_t length, std::size_t level) {
        for (const std::string& name : kDeepNames) {
          const bool examined = static_cast<long>(level) <= entered &&
                                length + 1 + name.size() <= 4096;
          EXPECT_EQ(ReadAt(fd, name), examined ? kHost : kInfected)
              << level << " " << name;
        }
      });
}

// ---- output that cannot be written ------------------------------------------

void BuildTenInfected(Scene& scene) {
  for (int i = 0; i < 10; ++i) {
    scene.Put(
        "DIR" + std::to_string(i % 3) + "/GAME" + std::to_string(i) + ".EXE",
        kInfected);
  }
}

void CheckTenRepairedUnseen(const Scene& scene, const test::RunResult& run) {
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(run.output, "");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(scene.Get("DIR" + std::to_string(i % 3) + "/GAME" +
                        std::to_string(i) + ".EXE"),
              kHost)
        << i;
  }
}

// ---- Ctrl-C during a repair -------------------------------------------------

void BuildTwice(Scene& scene) {
  scene.Put("TWICE.EXE", kTwice);
  scene.Put("OTHER.EXE", kInfected);
}

// The interrupt comes as TWICE.EXE is opened for its first check: its
// outer layer is removed and reported, then "^C" ends the run, before the
// inner layer. Every file that changed has its line.
void CheckInterruptedRepair(const Scene& scene, const test::RunResult& run) {
  EXPECT_EQ(run.exit_code, 255);
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_GE(lines.size(), 2u) << run.output;
  EXPECT_EQ(lines.back(), "^C");
  const std::string& last = lines[lines.size() - 2];
  EXPECT_NE(last.find("TWICE.EXE"), std::string::npos) << last;
  EXPECT_TRUE(EndsWith(last, "Velkor.438 removed!")) << last;
  EXPECT_EQ(scene.Get("TWICE.EXE"), kInnerLayer);
  const bool other_reported = run.output.find("OTHER.EXE") != std::string::npos;
  EXPECT_EQ(scene.Get("OTHER.EXE"), other_reported ? kHost : kInfected);
}

// ---- entries that cannot be examined ----------------------------------------

void BuildUnreadable(Scene& scene) {
  scene.Put(
      "SE\x1B"
      "CRET.EXE",
      kInfected);
  scene.Put("GONE.EXE", kInfected);
  scene.Put("OK.EXE", kInfected);
}

void CheckUnreadable(const Scene& scene, const test::RunResult& run) {
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> lines = Lines(run.error_output);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{
                "velkscan: " + scene.Root() + "/SE?CRET.EXE" + kUnreadable,
                "velkscan: " + scene.Root() + "/GONE.EXE" + kVanished}));
  EXPECT_EQ(lines.size(), 2u);
  const testing::Totals totals = testing::ReadTotals(run.output);
  EXPECT_EQ(totals.files, 3);
  EXPECT_EQ(totals.infected, 1);
  EXPECT_EQ(run.output.find("CRET"), std::string::npos);
  EXPECT_EQ(run.output.find("GONE"), std::string::npos);
  EXPECT_EQ(scene.Get("SE\x1B"
                      "CRET.EXE"),
            kInfected);
}

// A directory that can be entered but not listed (wx), and one that can
// be listed but not entered (rw).
void BuildClosedDirectories(Scene& scene) {
  scene.Put("LOCKED/INNER.EXE", kInfected);
  scene.Put("SHUT/INNER.EXE", kInfected);
  scene.Put("OPEN.EXE", kInfected);
  ASSERT_EQ(::chmod((scene.Root() + "/LOCKED").c_str(), 0300), 0);
  ASSERT_EQ(::chmod((scene.Root() + "/SHUT").c_str(), 0600), 0);
  if (::geteuid() == 0) {
    ASSERT_TRUE(testing::ChownTree(scene.base.Path(), 65534, 65534));
  }
}

void CheckClosedDirectories(const Scene& scene, const test::RunResult& run) {
  EXPECT_EQ(run.exit_code, 0) << run.output << run.error_output;
  const std::vector<std::string> lines = Lines(run.error_output);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{
                "velkscan: " + scene.Root() + "/LOCKED" + kUnreadable,
                "velkscan: " + scene.Root() + "/SHUT" + kUnreadable}));
  EXPECT_EQ(testing::ReadTotals(run.output).files, 1);
  ::chmod((scene.Root() + "/LOCKED").c_str(), 0755);
  ::chmod((scene.Root() + "/SHUT").c_str(), 0755);
}

// ---- names that would reorder the line --------------------------------------

void BuildReversingName(Scene& scene) {
  scene.Put("evil\u202Eexe.EXE", kInfected);
  scene.Put("a\u2067b\u200Fc.EXE", kInfected);
}

void CheckReversingName(const Scene&, const test::RunResult& run) {
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("evil?exe.EXE"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("a?b?c.EXE"), std::string::npos) << run.output;
  for (const char* raw : {"\u202E", "\u2067", "\u200F"}) {
    EXPECT_EQ(run.output.find(raw), std::string::npos);
  }
}

// ---- a kill while a bait exists -----------------------------------------

// Killed at the first write of the COM bait: the bait is left in the
// private directory below $TMPDIR, never in the current directory.
void CheckKilledBait(const Scene& scene, const test::RunResult& run) {
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(testing::NamesIn(scene.base / "work"), std::vector<std::string>{});
  const std::vector<std::string> places = testing::NamesIn(scene.base / "tmp");
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].rfind("velkscan-baits-", 0), 0u) << places[0];
  const std::vector<std::string> baits =
      testing::NamesIn(scene.base / "tmp/" + places[0]);
  ASSERT_EQ(baits.size(), 1u);
  EXPECT_TRUE(EndsWith(baits[0], ".COM")) << baits[0];
}

const Row kRows[] = {
    {"files past the path limit are counted and named",
     BuildDeepTree,
     {"-r"},
     Output::kPipe,
     "",
     false,
     false,
     CheckDeepTree},
    {"a full disk on standard output loses the output, not the repairs",
     BuildTenInfected,
     {"-r"},
     Output::kFullDisk,
     "",
     false,
     false,
     CheckTenRepairedUnseen},
    {"a closed standard output loses the output, not the repairs",
     BuildTenInfected,
     {"-r"},
     Output::kClosed,
     "",
     false,
     false,
     CheckTenRepairedUnseen},
    {"Ctrl-C during a repair comes after its result line",
     BuildTwice,
     {"-r"},
     Output::kPipe,
     "open:SIGINT:1:TWICE",
     false,
     false,
     CheckInterruptedRepair},
    {"files that cannot be read or vanished are named",
     BuildUnreadable,
     {"-r"},
     Output::kPipe,
     "open:13:-1:CRET,open:2:-1:GONE",
     false,
     false,
     CheckUnreadable},
    {"directories that cannot be listed or entered are named",
     BuildClosedDirectories,
     {},
     Output::kPipe,
     "",
     true,
     false,
     CheckClosedDirectories},
    {"names that would reorder the line are shown with ?",
     BuildReversingName,
     {},
     Output::kPipe,
     "",
     false,
     false,
     CheckReversingName},
    {"a kill while a bait exists leaves no program in the current directory",
     [](Scene&) {},
     {},
     Output::kPipe,
     "write:SIGKILL:1:.COM",
     false,
     true,
     CheckKilledBait},
};

TEST(VelkscanReporting, HostileScenarios) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    row.build(scene);
    if (::testing::Test::HasFatalFailure()) return;
    const test::RunResult run = RunRow(row, scene);
    ASSERT_FALSE(run.timed_out);
    row.check(scene, run);
    if (!row.killed) {
      EXPECT_EQ(testing::NamesIn(scene.base / "work"),
                std::vector<std::string>{});
      EXPECT_EQ(testing::NamesIn(scene.base / "tmp"),
                std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace velk
