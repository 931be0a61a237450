// VELKSCAN.EXE, the real DOS program, run in DOSBox on a mounted tree of
// synthetic samples. Each session runs a batch file: resident test
// programs first where a test wants them, then the program, an
// errorlevel ladder that writes the exit code to a file (DOSBox itself
// always exits 0), and a dump of the text screen. The screen is compared
// cell by cell, characters and colours, with the same run on the fake
// machine; the files after a repair or erase run with what the host
// build makes of the same tree, and with the samples' manifest. DOSBox
// raises no critical error and takes no keys when headless: those paths
// stay with the fake machine's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/encoding.h"
#include "core/scan/program.h"
#include "fake/fake_machine.h"
#include "sample_builder.h"
#include "sample_tree.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::size_t kScreenBytes = kColumns * kRows * 2;
constexpr int kStackSize = 16 * 1024;

const char* const kPrograms[] = {"VELKSCAN.EXE", "VELKSTAK.EXE", "SCRDUMP.COM",
                                 "ANS7BCE.COM",  "ANS7BCF.COM",  "GROW.COM",
                                 "MEMHOG.COM",   "KEYS.COM",     "CRIT24.COM",
                                 "CRIT24S.COM"};

fs::path DosBuild() { return fs::path(VELK_BINARY_DIR) / "dos"; }

bool DosBoxInstalled() {
  return test::RunProgram({"/bin/sh", "-c", "command -v dosbox >/dev/null"})
             .exit_code == 0;
}

// Relative path ("DIRA1/PROG0011.EXE") to bytes, for whole-tree compares.
using Tree = std::map<std::string, std::vector<std::uint8_t>>;

Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    tree[fs::relative(entry.path(), root).generic_string()] =
        testing::ReadFileBytes(entry.path().string());
  }
  return tree;
}

void WriteTree(const fs::path& root, const Tree& tree) {
  for (const auto& [name, bytes] : tree) {
    fs::create_directories((root / name).parent_path());
    ASSERT_TRUE(testing::WriteFileBytes((root / name).string(), bytes));
  }
}

// DOSBox lists a directory's subdirectories first, then its files, each
// by name; the fake lists entries in the order they were made.
std::vector<std::string> InDosBoxOrder(const Tree& tree) {
  std::vector<std::string> names;
  for (const auto& entry : tree) names.push_back(entry.first);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) {
              const fs::path pa(a), pb(b);
              auto ia = pa.begin(), ib = pb.begin();
              while (ia != pa.end() && ib != pb.end() && *ia == *ib) {
                ++ia, ++ib;
              }
              if (ia == pa.end() || ib == pb.end()) return a < b;
              const bool a_dir = std::next(ia) != pa.end();
              const bool b_dir = std::next(ib) != pb.end();
              if (a_dir != b_dir) return a_dir;
              return *ia < *ib;
            });
  return names;
}

std::string DosPath(std::string relative) {
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  return "C:\\TREE\\" + relative;
}

// One line of the manifest: the file and what a removal run reports.
struct ManifestEntry {
  std::string path;
  std::string removal;
};

std::vector<ManifestEntry> ReadManifest(const Tree& tree) {
  const auto& bytes = tree.at("MANIFEST.TXT");
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<ManifestEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    entries.push_back({line.substr(0, first), line.substr(second + 1)});
  }
  return entries;
}

// A row of cells as text (UTF-8, from code page 437) and as its
// attribute bytes in hexadecimal, for readable failures.
std::string RowText(const std::vector<std::uint8_t>& screen, int row) {
  std::string text;
  if (screen.size() != kScreenBytes) return text;
  for (int column = 0; column < kColumns; ++column) {
    std::array<char, 4> bytes{};
    const std::uint32_t code = UnicodeOfCp437(
        screen[static_cast<std::size_t>((row * kColumns + column) * 2)]);
    const std::size_t n = EncodeChar(code, std::span<char, 4>(bytes));
    text.append(bytes.data(), n);
  }
  return text;
}

std::string RowColours(const std::vector<std::uint8_t>& screen, int row) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string colours;
  if (screen.size() != kScreenBytes) return colours;
  for (int column = 0; column < kColumns; ++column) {
    const std::uint8_t attribute =
        screen[static_cast<std::size_t>((row * kColumns + column) * 2 + 1)];
    colours += kHex[attribute >> 4];
    colours += kHex[attribute & 0x0F];
  }
  return colours;
}

void ExpectSameScreen(const std::vector<std::uint8_t>& dos,
                      const std::vector<std::uint8_t>& fake) {
  ASSERT_EQ(dos.size(), kScreenBytes) << "no screen dump";
  ASSERT_EQ(fake.size(), kScreenBytes);
  for (int row = 0; row < kRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(RowText(dos, row), RowText(fake, row));
    EXPECT_EQ(RowColours(dos, row), RowColours(fake, row));
  }
}

bool ScreenHas(const std::vector<std::uint8_t>& screen,
               const std::string& text) {
  for (int row = 0; row < kRows && screen.size() == kScreenBytes; ++row) {
    if (RowText(screen, row).find(text) != std::string::npos) return true;
  }
  return false;
}

// What one DOSBox session left behind.
struct Session {
  int exit_code = -1;  // from the errorlevel ladder; -1: none was written
  std::vector<std::uint8_t> screen;
  std::string stack;                    // STACK.TXT of the test build
  std::string directory;                // current when the program had ended
  std::vector<std::uint8_t> registers;  // REGS.BIN of CRIT24.COM
  bool timed_out = false;
  double seconds = 0;
};

class DosBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(DosBuild() / "VELKSCAN.EXE")) {
      GTEST_SKIP() << "VELKSCAN.EXE is built by g++ builds only";
    }
    if (!DosBoxInstalled()) GTEST_SKIP() << "dosbox is not installed";
    drive_ = fs::path(temp_.Path()) / "c";
    fs::create_directory(drive_);
    for (const char* program : kPrograms) {
      fs::copy_file(DosBuild() / program, drive_ / program);
    }
    samples::TreeOptions options;
    options.dir = (drive_ / "TREE").string();
    options.files = 24;
    options.infected_every = 3;
    options.depth = 2;
    const samples::TreeResult written = samples::WriteTree(options);
    ASSERT_TRUE(written.ok) << written.error;
    // Malformed programs and near misses of the rule beside the tree's.
    const fs::path miss = drive_ / "TREE" / "MISS";
    fs::create_directory(miss);
    int index = 0;
    for (const samples::NearMiss kind :
         {samples::NearMiss::kAllocWindow, samples::NearMiss::kDeltaWindow,
          samples::NearMiss::kMcbWindow, samples::NearMiss::kMcbSkipped,
          samples::NearMiss::kEntry0, samples::NearMiss::kEntry1,
          samples::NearMiss::kEntry2, samples::NearMiss::kJumpEntry2,
          samples::NearMiss::kEntryAtEnd, samples::NearMiss::kEntryPastEnd}) {
      const std::string name = "MISS0" + std::to_string(index++) + ".EXE";
      ASSERT_TRUE(testing::WriteFileBytes((miss / name).string(),
                                          samples::NearMissSample(kind)));
    }
    ASSERT_TRUE(testing::WriteFileBytes(
        (miss / "TWICE.EXE").string(),
        samples::InfectMz(samples::InfectMz(samples::CleanMz(3000), 434),
                          438)));
    original_ = ReadTree(drive_ / "TREE");
  }

  // Runs the resident programs `before`, then `command`, in one session.
  Session Run(const std::vector<std::string>& before,
              const std::string& command) {
    std::ostringstream batch;
    batch << "@echo off\r\ncls\r\n";
    for (const std::string& line : before) batch << line << "\r\n";
    batch << command << "\r\n";
    // The directory the program left current (a run-time error leaves the
    // walk's), recorded, then the root again for what follows.
    batch << "cd >C:\\CWD.TXT\r\ncd \\\r\n";
    // Highest first: "if errorlevel N" holds for N and above.
    const int codes[] = {255, 204, 203, 5, 4, 3, 2, 1};
    for (const int code : codes) {
      batch << "if errorlevel " << code << " goto e" << code << "\r\n";
    }
    batch << "echo rc 0 >RC.TXT\r\ngoto shot\r\n";
    for (const int code : codes) {
      // 204, 5 and 2 stand for the codes the program never gives.
      batch << ":e" << code << "\r\necho rc " << code
            << " >RC.TXT\r\ngoto shot\r\n";
    }
    batch << ":shot\r\nSCRDUMP.COM\r\n";
    testing::WriteFileBytes((drive_ / "RUN.BAT").string(),
                            ToBytes(batch.str()));

    const fs::path conf = fs::path(temp_.Path()) / "dosbox.conf";
    std::ofstream(conf) << "[sdl]\nfullscreen=false\n"
                        << "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
                        << "[cpu]\ncore=normal\ncputype=auto\n"
                        << "cycles=fixed 20000\n"
                        << "[mixer]\nnosound=true\n"
                        << "[speaker]\npcspeaker=false\n"
                        << "[autoexec]\nmount c " << drive_.string()
                        << mount_options_ << "\nc:\ncall RUN.BAT\nexit\n";

    test::RunOptions options;
    options.working_directory = temp_.Path();
    options.environment = {{"SDL_VIDEODRIVER", "dummy"},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"HOME", temp_.Path()}};
    options.timeout = std::chrono::seconds{90};
    const auto start = std::chrono::steady_clock::now();
    // A program that crashes leaves DOSBox spinning: the timeout ends it.
    const test::RunResult run =
        test::RunProgram({"/usr/bin/timeout", "60", "dosbox", "-conf",
                          conf.string(), "-noconsole"},
                         options);
    Session session;
    session.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    session.timed_out = run.timed_out || run.exit_code == 124;
    const std::vector<std::uint8_t> rc =
        testing::ReadFileBytes((drive_ / "RC.TXT").string());
    std::istringstream in(std::string(rc.begin(), rc.end()));
    std::string word;
    if (in >> word && word == "rc") in >> session.exit_code;
    session.screen = testing::ReadFileBytes((drive_ / "SCREEN.BIN").string());
    const std::vector<std::uint8_t> cwd =
        testing::ReadFileBytes((drive_ / "CWD.TXT").string());
    session.directory.assign(cwd.begin(), cwd.end());
    while (!session.directory.empty() && (session.directory.back() == '\r' ||
                                          session.directory.back() == '\n')) {
      session.directory.pop_back();
    }
    const std::vector<std::uint8_t> stack =
        testing::ReadFileBytes((drive_ / "STACK.TXT").string());
    session.stack.assign(stack.begin(), stack.end());
    session.registers = testing::ReadFileBytes((drive_ / "REGS.BIN").string());
    for (const char* name : {"RUN.BAT", "RC.TXT", "SCREEN.BIN", "STACK.TXT",
                             "CWD.TXT", "REGS.BIN"}) {
      fs::remove(drive_ / name);
    }
    std::cout << "[ DOSBox   ] " << command << ": " << session.seconds
              << " s\n";
    EXPECT_FALSE(session.timed_out) << command << ": DOSBox did not end";
    EXPECT_NE(session.exit_code, -1)
        << command << ": no exit code written (the program crashed?)";
    EXPECT_EQ(session.screen.size(), kScreenBytes)
        << command << ": no screen dump";
    return session;
  }

  // The same run on the fake machine, with the same tree at C:\TREE in
  // the order DOSBox lists it; its screen as DOS holds it.
  std::vector<std::uint8_t> FakeScreen(
      const std::vector<std::string>& params,
      const std::function<void(fake::FakeMachine&)>& arrange = {}) {
    fake::FakeMachine machine;
    for (const std::string& name : InDosBoxOrder(original_)) {
      EXPECT_TRUE(machine.files.AddFile(DosPath(name), original_.at(name)));
    }
    machine.SetParams(params);
    if (arrange) arrange(machine);
    (void)machine.Run([&machine](Platform& platform) {
      const DosCommandLine line(platform.system);
      RunProgram(platform, machine.reporter, line.AsInvocation());
    });
    std::vector<std::uint8_t> screen;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const fake::Cell cell = machine.console.CellAt(column, row);
        screen.push_back(cell.character);
        screen.push_back(cell.attribute);
      }
    }
    return screen;
  }

  // The tree after the host build's run with these switches.
  Tree HostResult(const std::vector<std::string>& switches) {
    const fs::path host = fs::path(temp_.Path()) / "host";
    fs::remove_all(host);
    WriteTree(host, original_);
    std::vector<std::string> argv{test::BuiltBinary("velkscan"), host.string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    test::RunOptions options;
    options.working_directory = temp_.Path();
    EXPECT_EQ(test::RunProgram(argv, options).exit_code, 0);
    return ReadTree(host);
  }

  // Nothing but what the test put on the drive: no bait stays behind.
  void ExpectDriveRootUnchanged() {
    std::vector<std::string> expected(std::begin(kPrograms),
                                      std::end(kPrograms));
    expected.push_back("TREE");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::NamesIn(drive_.string()), expected);
  }

  static std::vector<std::uint8_t> ToBytes(const std::string& text) {
    return {text.begin(), text.end()};
  }

  testing::TempDir temp_;
  fs::path drive_;
  Tree original_;
  std::string mount_options_;  // added to DOSBox's mount of C:
};

TEST_F(DosBoxTest, UsageScreenAndExitCode0) {
  const Session session = Run({}, "VELKSCAN.EXE");
  EXPECT_EQ(session.exit_code, 0);
  ExpectSameScreen(session.screen, FakeScreen({}));
  EXPECT_TRUE(ScreenHas(session.screen, "Usage and parameters"));
}

// The generic test writes, runs and erases both baits ("-- OK! --") in
// every scan; then the tree is scanned as the host build scans it.
TEST_F(DosBoxTest, ScansTheSampleTreeAsTheHostBuildDoes) {
  const struct {
    const char* name;
    std::vector<std::string> switches;
  } cases[] = {{"plain", {}}, {"repair", {"-r"}}, {"delete", {"-d"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_ / "TREE");
    WriteTree(drive_ / "TREE", original_);
    std::string command = "VELKSCAN.EXE C:\\TREE";
    for (const std::string& s : c.switches) command += " " + s;
    const Session session = Run({}, command);
    EXPECT_EQ(session.exit_code, 0);
    EXPECT_EQ(session.directory, "C:\\") << "the start directory again";
    std::vector<std::string> params{"C:\\TREE"};
    params.insert(params.end(), c.switches.begin(), c.switches.end());
    ExpectSameScreen(session.screen, FakeScreen(params));
    EXPECT_TRUE(ScreenHas(session.screen, "Generic virus test: -- OK! --"));
    ExpectDriveRootUnchanged();

    const Tree after = ReadTree(drive_ / "TREE");
    EXPECT_EQ(after, HostResult(c.switches)) << "differs from the host build";
    for (const ManifestEntry& entry : ReadManifest(original_)) {
      SCOPED_TRACE(entry.path);
      EXPECT_TRUE(ScreenHas(session.screen, DosPath(entry.path)));
      const bool present = after.count(entry.path) == 1;
      if (c.switches.empty()) {
        EXPECT_TRUE(present &&
                    after.at(entry.path) == original_.at(entry.path));
      } else if (c.switches[0] == "-d") {
        EXPECT_FALSE(present) << "an infected file stays after -d";
      } else {
        const bool repaired =
            entry.removal.find("removed!") != std::string::npos;
        ASSERT_TRUE(present);
        EXPECT_EQ(after.at(entry.path) != original_.at(entry.path), repaired);
      }
    }
  }
}

// Drive C: with less than 75,000 bytes free (DOS function 36h): the
// generic test is skipped, nothing is written, and the scan goes on.
// More result lines than the screen has rows: the window scrolls at its
// bottom, as the fake machine's screen does, cell for cell.
TEST_F(DosBoxTest, LongOutputScrollsTheScreenAsTheFakeMachineDoes) {
  fs::remove_all(drive_ / "TREE");
  samples::TreeOptions options;
  options.dir = (drive_ / "TREE").string();
  options.files = 60;
  options.infected_every = 2;
  options.depth = 2;
  options.seed = 7;
  ASSERT_TRUE(samples::WriteTree(options).ok);
  original_ = ReadTree(drive_ / "TREE");
  ASSERT_GT(ReadManifest(original_).size(), 25u);
  const Session session = Run({}, "VELKSCAN.EXE C:\\TREE -r");
  EXPECT_EQ(session.exit_code, 0);
  ExpectSameScreen(session.screen, FakeScreen({"C:\\TREE", "-r"}));
  EXPECT_TRUE(ScreenHas(session.screen, "Scanning finished!"));
  EXPECT_EQ(ReadTree(drive_ / "TREE"), HostResult({"-r"}));
}

TEST_F(DosBoxTest, FullDriveCSkipsTheBaitTest) {
  mount_options_ = " -freesize 0";
  const Session session = Run({"GROW.COM"}, "VELKSCAN.EXE C:\\TREE");
  EXPECT_EQ(session.exit_code, 0);
  EXPECT_TRUE(ScreenHas(session.screen, "Generic virus test: -- ok! --"));
  ExpectDriveRootUnchanged();
  EXPECT_EQ(ReadTree(drive_ / "TREE"), original_);
}

TEST_F(DosBoxTest, PathThatCannotBeEnteredIsAFatalErrorWithExitCode3) {
  const Session session = Run({}, "VELKSCAN.EXE C:\\NOWHERE");
  EXPECT_EQ(session.exit_code, 3);
  ExpectSameScreen(session.screen, FakeScreen({"C:\\NOWHERE"}));
  EXPECT_TRUE(ScreenHas(session.screen,
                        "FATAL ERROR: Invalid drive or path: C:\\NOWHERE"));
}

// Resident test programs of ours that answer one install check with AX
// unchanged, as the resident variants do.
TEST_F(DosBoxTest, ResidentInstallCheckAnswerEndsWithExitCode3) {
  const struct {
    const char* program;
    std::uint16_t ax;
    const char* message;
  } cases[] = {{"ANS7BCE.COM", 0x7BCE, "Velkor.438 is already activ!"},
               {"ANS7BCF.COM", 0x7BCF, "Velkor.666 is already activ!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const Session session = Run({c.program}, "VELKSCAN.EXE C:\\TREE -r");
    EXPECT_EQ(session.exit_code, 3);
    const std::uint16_t ax = c.ax;
    ExpectSameScreen(session.screen,
                     FakeScreen({"C:\\TREE", "-r"}, [ax](fake::FakeMachine& m) {
                       m.system.on_interrupt = [&m, ax](std::uint8_t number,
                                                        Registers& regs) {
                         if (number == 0x21 && regs.ax == ax) return;
                         m.system.DefaultInterrupt(number, regs);
                       };
                     }));
    EXPECT_TRUE(ScreenHas(session.screen, c.message));
    EXPECT_EQ(ReadTree(drive_ / "TREE"), original_);
  }
}

// GROW.COM stays resident and lengthens every program run through 4Bh by
// 16 zero bytes: both baits grow, the test says so and the run ends.
TEST_F(DosBoxTest, BaitsThatGrowWhileTheyRunEndWithExitCode4) {
  const Session session = Run({"GROW.COM"}, "VELKSCAN.EXE C:\\TREE -r");
  EXPECT_EQ(session.exit_code, 4);
  ExpectSameScreen(session.screen,
                   FakeScreen({"C:\\TREE", "-r"}, [](fake::FakeMachine& m) {
                     m.system.on_exec = [&m](const std::string& program,
                                             const std::string&) {
                       m.files.AppendToFile(program, 16, 0);
                     };
                   }));
  EXPECT_TRUE(ScreenHas(session.screen,
                        "Generic virus test: Type: COM=16/EXE=16 Virus"));
  ExpectDriveRootUnchanged();
  EXPECT_EQ(ReadTree(drive_ / "TREE"), original_);
}

// A tree deeper than DOS can make current: the walk goes down as far as
// DOS lets it and passes over the directories it refuses, without walking
// a parent twice. (DOSBox takes current directories of up to about 74
// characters, real DOS 64.)
TEST_F(DosBoxTest, TreeDeeperThanDosCanEnterIsWalkedToItsLimit) {
  constexpr int kDepth = 30;
  fs::path dir = drive_ / "DEEP";
  for (int level = 1; level <= kDepth; ++level) {
    dir /= "D" + std::to_string(level % 10);
    fs::create_directories(dir);
    testing::WriteFileBytes(
        (dir / ("F" + std::to_string(level) + ".EXE")).string(),
        std::vector<std::uint8_t>(500, 'x'));
    if (level == 3) {
      testing::WriteFileBytes((dir / "INF.EXE").string(),
                              samples::InfectMz(samples::CleanMz(2000), 438));
    }
  }
  const Session session = Run({}, "VELKSCAN.EXE C:\\DEEP");
  EXPECT_EQ(session.exit_code, 0);
  EXPECT_TRUE(ScreenHas(session.screen, "INF.EXE"));
  long files = -1;
  for (int row = 0; row < kRows && session.screen.size() == kScreenBytes;
       ++row) {
    const std::string text = RowText(session.screen, row);
    if (text.find(" files checked.") != std::string::npos) {
      files = std::stol(text);
    }
  }
  std::cout << "[ DOSBox   ] levels walked of " << kDepth << ": " << files - 1
            << "\n";
  EXPECT_GE(files, 20) << "stopped above the DOS limit";
  EXPECT_LT(files, kDepth + 1) << "walked past the limit or twice";
}

// Paragraphs that VELKSCAN.EXE needs to load, its heap not counted: the
// PSP, the load image and the header's minimum beyond it.
int LoadParagraphs(const std::vector<std::uint8_t>& exe) {
  const auto word = [&exe](std::size_t at) {
    return exe[at] | (exe[at + 1] << 8);
  };
  const int last = word(2);
  const int bytes = (word(4) - (last != 0 ? 1 : 0)) * 512 + last;
  const int image = bytes - word(8) * 16;
  return 16 + (image + 15) / 16 + word(10);
}

// Memory for the program and its stack but not for the heap block of a
// check: the first candidate ends the run with run-time error 203 and its
// line. The baits cannot be run either, which shows no growth.
TEST_F(DosBoxTest, HeapTooSmallForTheCheckEndsWithRunTimeError203) {
  const int reserve = LoadParagraphs(testing::ReadFileBytes(
                          (drive_ / "VELKSCAN.EXE").string())) +
                      64;
  const Session session = Run({"MEMHOG.COM " + std::to_string(reserve)},
                              "VELKSCAN.EXE C:\\TREE -r");
  EXPECT_EQ(session.exit_code, 203);
  EXPECT_TRUE(ScreenHas(session.screen, "Generic virus test: -- OK! --"));
  EXPECT_TRUE(ScreenHas(session.screen, "Program error 203 at 0000:"));
  EXPECT_FALSE(ScreenHas(session.screen, "Statistics"));
  ExpectDriveRootUnchanged();
  EXPECT_EQ(ReadTree(drive_ / "TREE"), original_);
}

// REGS.BIN of CRIT24.COM: for each interrupt 24h that came back, every
// register as it went in and as it came out, doublewords in this order.
// DOS takes the answer in AL and needs all the others kept.
void ExpectRegistersKeptAcrossInterrupt24h(
    const std::vector<std::uint8_t>& log) {
  static const char* const kNames[] = {"EAX", "EBX", "ECX", "EDX",  "ESI",
                                       "EDI", "EBP", "ESP", "DS",   "ES",
                                       "FS",  "GS",  "SS",  "FLAGS"};
  constexpr std::size_t kCount = std::size(kNames);
  constexpr std::size_t kRecordBytes = 2 * kCount * 4;
  constexpr std::uint32_t kDirectionFlag = 0x0400;
  const auto dword = [&log](std::size_t at) {
    return static_cast<std::uint32_t>(log[at] | (log[at + 1] << 8) |
                                      (log[at + 2] << 16)) |
           static_cast<std::uint32_t>(log[at + 3]) << 24;
  };
  const auto hex = [](std::uint32_t value) {
    std::ostringstream text;
    text << std::hex << std::uppercase << value;
    return text.str();
  };
  ASSERT_FALSE(log.empty()) << "no interrupt 24h came back";
  ASSERT_EQ(log.size() % kRecordBytes, 0u);
  for (std::size_t record = 0; record < log.size(); record += kRecordBytes) {
    SCOPED_TRACE("interrupt " + std::to_string(record / kRecordBytes + 1));
    for (std::size_t i = 0; i < kCount; ++i) {
      const std::uint32_t mask = i == 0 ? 0xFFFFFF00 : 0xFFFFFFFF;
      const std::uint32_t before = dword(record + i * 4) & mask;
      const std::uint32_t after = dword(record + (kCount + i) * 4) & mask;
      EXPECT_EQ(hex(after), hex(before)) << kNames[i] << " changed";
    }
    EXPECT_NE(dword(record + (kCount - 1) * 4) & kDirectionFlag, 0u)
        << "the direction flag was set at the interrupt";
  }
}

// A drive that is not ready at the open of one file: CRIT24.COM raises
// interrupt 24h as DOS does, with the user's key put into the BIOS
// buffer at that moment. The program's own interrupt routine takes it, on
// DOS's stack or on one of its own, shows the pop-up, reads the key,
// restores the row and answers DOS: N fails the open (the file is not
// examined, as a file that cannot be opened), Y retries it (the drive is
// ready again: the file is checked), Q ends the program with exit code 1.
// An answer comes back with every register but AL as DOS passed it.
TEST_F(DosBoxTest, DeviceErrorGoesThroughTheProgramsInterrupt24hRoutine) {
  const struct {
    const char* name;
    const char* program;
    const char* key;  // scan code and character
    int exit_code;
    bool examined;
  } cases[] = {
      {"N, on the caller's stack", "CRIT24.COM", "316E", 0, false},
      {"N, on a stack of DOS's own", "CRIT24S.COM", "316E", 0, false},
      {"Y", "CRIT24.COM", "1579", 0, true},
      {"Q", "CRIT24S.COM", "1071", 1, false},
  };
  ASSERT_TRUE(
      testing::WriteFileBytes((drive_ / "TREE" / "BAD.EXE").string(),
                              samples::InfectMz(samples::CleanMz(2000), 513)));
  original_ = ReadTree(drive_ / "TREE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session session =
        Run({std::string(c.program) + " " + c.key}, "VELKSCAN.EXE C:\\TREE");
    EXPECT_EQ(session.exit_code, c.exit_code);
    EXPECT_EQ(ReadTree(drive_ / "TREE"), original_);
    EXPECT_EQ(RowText(session.screen, kRows - 1), std::string(80, ' '))
        << "the pop-up's row is put back";
    if (c.exit_code != 0) {
      EXPECT_FALSE(ScreenHas(session.screen, "Statistics"));
      continue;
    }
    ExpectRegistersKeptAcrossInterrupt24h(session.registers);
    const bool examined = c.examined;
    ExpectSameScreen(session.screen,
                     FakeScreen({"C:\\TREE"}, [examined](fake::FakeMachine& m) {
                       if (!examined) m.files.LockFile("C:\\TREE\\BAD.EXE");
                     }));
    EXPECT_EQ(ScreenHas(session.screen, "C:\\TREE\\BAD.EXE"), c.examined);
  }
}

// KEYS.COM puts keys into the BIOS buffer before the program starts: a
// key stops the walk after the entry at hand; Ctrl-C ends the program at
// its next output with "^C" and exit code 255.
TEST_F(DosBoxTest, KeyStopsTheWalkAndControlCEndsTheProgram) {
  const struct {
    const char* name;
    const char* key;
    int exit_code;
  } cases[] = {{"a key", "2D78", 0}, {"Ctrl-C", "2E03", 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session session =
        Run({std::string("KEYS.COM ") + c.key}, "VELKSCAN.EXE C:\\TREE -r");
    EXPECT_EQ(session.exit_code, c.exit_code);
    const bool control_c = c.exit_code == 255;
    ExpectSameScreen(
        session.screen,
        FakeScreen({"C:\\TREE", "-r"}, [control_c](fake::FakeMachine& m) {
          if (control_c) {
            m.console.break_pending = true;
          } else {
            m.console.PressKey('x');
          }
        }));
    EXPECT_EQ(ReadTree(drive_ / "TREE"), original_);
  }
}

// The test build paints the stack at start and measures it at the end:
// a repair run, and one with a device-error prompt raised on a stack of
// DOS's own, the deepest way the interrupt 24h entry takes.
TEST_F(DosBoxTest, StackStaysWithinItsSixteenKilobytes) {
  ASSERT_TRUE(
      testing::WriteFileBytes((drive_ / "TREE" / "BAD.EXE").string(),
                              samples::InfectMz(samples::CleanMz(2000), 513)));
  const struct {
    const char* name;
    std::vector<std::string> before;
  } cases[] = {{"repair run", {}},
               {"repair run with a device-error prompt", {"CRIT24S.COM 316E"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session session = Run(c.before, "VELKSTAK.EXE C:\\TREE -r");
    EXPECT_EQ(session.exit_code, 0);
    std::istringstream in(session.stack);
    std::string word;
    int depth = -1;
    in >> word >> depth;
    ASSERT_EQ(word, "STACK") << session.stack;
    std::cout << "[ DOSBox   ] stack high-water mark, " << c.name << ": "
              << depth << " bytes\n";
    EXPECT_GT(depth, 1000);
    EXPECT_LT(depth, kStackSize);
  }
}

}  // namespace
}  // namespace velk
