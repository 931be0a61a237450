// The host's command line: long options taken out wherever they stand,
// their values and refusals, and the rule for the switch positions.
#include "platform/posix/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velk::posix {
namespace {

using Args = std::vector<std::string>;

CommandLine Parse(const Args& args) {
  std::vector<const char*> argv{"velkscan"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// What a parse gave, in one comparable value.
struct Parsed {
  CommandAction action = CommandAction::kRun;
  Args parameters;
  bool repair = false, erase = false, all_files = false;
  ColourChoice colour = ColourChoice::kAuto;
  bool exit_codes = false, json = false, full_paths = false, archives = false;
  bool operator==(const Parsed&) const = default;
};

Parsed Summary(const CommandLine& line) {
  const HostOptions& o = line.options;
  return {line.action,       line.parameters, o.preset.Remove, o.preset.Delete,
          o.preset.AllFiles, o.colour,        o.exit_codes,    o.json,
          o.full_paths,      o.archives};
}

void PrintTo(const Parsed& p, std::ostream* out) {
  *out << "action " << static_cast<int>(p.action) << ", parameters [";
  for (const std::string& s : p.parameters) *out << "'" << s << "' ";
  *out << "], repair " << p.repair << " delete " << p.erase << " all "
       << p.all_files << " colour " << static_cast<int>(p.colour)
       << " exit-code " << p.exit_codes << " json " << p.json << " full-paths "
       << p.full_paths << " archives " << p.archives;
}

// Every case runs in an empty directory, so no switch names an entry.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chdir(dir_.Path().c_str()), 0); }

  testing::CurrentDirectoryGuard back_;
  testing::TempDir dir_;
};

TEST_F(CommandLineTest, LongOptionsComeOutWhereverTheyStand) {
  using enum ColourChoice;
  constexpr auto kRun = CommandAction::kRun;
  struct Case {
    const char* name;
    Args args;
    Parsed expected;
  };
  const Case cases[] = {
      {"nothing", {}, {kRun, {}}},
      {"defaults", {"GAMES"}, {kRun, {"GAMES"}}},
      {"the DOS line untouched",
       {"GAMES", "-r", "/a"},
       {kRun, {"GAMES", "-r", "/a"}}},
      {"--repair", {"GAMES", "--repair"}, {kRun, {"GAMES"}, true}},
      {"--delete", {"--delete", "GAMES"}, {kRun, {"GAMES"}, false, true}},
      {"--all-files",
       {"GAMES", "--all-files"},
       {kRun, {"GAMES"}, false, false, true}},
      {"--color=auto",
       {"--color=auto", "GAMES"},
       {kRun, {"GAMES"}, false, false, false, kAuto}},
      {"--color=always",
       {"GAMES", "--color=always"},
       {kRun, {"GAMES"}, false, false, false, kAlways}},
      {"--color=never",
       {"GAMES", "--color=never"},
       {kRun, {"GAMES"}, false, false, false, kNever}},
      {"the last --color counts",
       {"--color=never", "GAMES", "--color=always"},
       {kRun, {"GAMES"}, false, false, false, kAlways}},
      {"--exit-code",
       {"GAMES", "--exit-code"},
       {kRun, {"GAMES"}, false, false, false, kAuto, true}},
      {"--json",
       {"--json", "GAMES"},
       {kRun, {"GAMES"}, false, false, false, kAuto, false, true}},
      {"--full-paths",
       {"GAMES", "--full-paths"},
       {kRun, {"GAMES"}, false, false, false, kAuto, false, false, true}},
      {"--archives",
       {"GAMES", "--archives"},
       {kRun,
        {"GAMES"},
        false,
        false,
        false,
        kAuto,
        false,
        false,
        false,
        true}},
      {"a unique prefix",
       {"GAMES", "--exit", "--rep"},
       {kRun, {"GAMES"}, true, false, false, kAuto, true}},
      // Long options between the path and the switches, and around them,
      // in any order: the switches stay parameters 2 and 3.
      {"mixed, switches after",
       {"--json", "GAMES", "--exit-code", "-r", "/a"},
       {kRun, {"GAMES", "-r", "/a"}, false, false, false, kAuto, true, true}},
      {"mixed, switches between",
       {"GAMES", "-d", "--color=never", "-a", "--full-paths", "--repair"},
       {kRun,
        {"GAMES", "-d", "-a"},
        true,
        false,
        false,
        kNever,
        false,
        false,
        true}},
      {"every switch twice",
       {"--all-files", "GAMES", "-k", "--delete", "-remove", "--repair"},
       {kRun, {"GAMES", "-k", "-remove"}, true, true, true}},
      // "--" ends the long options: what follows is a parameter.
      {"-- ends them",
       {"--json", "--", "--repair", "-r"},
       {kRun, {"--repair", "-r"}, false, false, false, kAuto, false, true}},
      {"a lone dash is a parameter", {"-", "-r"}, {kRun, {"-", "-r"}}},
      // --help and -h show the usage screen: no parameter is handed on.
      {"--help", {"GAMES", "--help", "-r"}, {kRun, {}}},
      {"-h", {"-h"}, {kRun, {}}},
      {"--help with others",
       {"--json", "--help"},
       {kRun, {}, false, false, false, kAuto, false, true}},
      {"--version",
       {"GAMES", "--version"},
       {CommandAction::kVersion, {"GAMES"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(Summary(line), c.expected) << line.error;
    EXPECT_EQ(line.error, "");
  }
}

// --threads=N comes out like any long option; the default is 0 (one a
// core), and a later one wins.
TEST_F(CommandLineTest, ThreadsTakeANumber) {
  struct Case {
    Args args;
    unsigned threads;
  };
  const Case cases[] = {
      {{"GAMES"}, 0},
      {{"--threads=1", "GAMES"}, 1},
      {{"GAMES", "-r", "--threads=256"}, 256},
      {{"--threads=3", "GAMES", "--threads=8"}, 8},
      {{"--thr=2", "GAMES"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, CommandAction::kRun) << line.error;
    EXPECT_EQ(line.options.threads, c.threads);
    EXPECT_EQ(line.parameters.front(), "GAMES");
  }
}

TEST_F(CommandLineTest, ABadLongOptionIsRefusedNamingIt) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"GAMES", "--jsn"},
       "velkscan: unknown option '--jsn' (man velkscan lists the options)"},
      {{"--Repair", "GAMES"},
       "velkscan: unknown option '--Repair' (man velkscan lists the options)"},
      {{"GAMES", "---json"},
       "velkscan: unknown option '---json' (man velkscan lists the options)"},
      {{"GAMES", "--=x"},
       "velkscan: unknown option '--=x' (man velkscan lists the options)"},
      {{"GAMES", "--json=yes"}, "velkscan: option '--json' takes no value"},
      {{"--exit=1", "GAMES"}, "velkscan: option '--exit-code' takes no value"},
      {{"GAMES", "--color"},
       "velkscan: option '--color' needs a value: --color=auto, "
       "--color=always or --color=never"},
      {{"GAMES", "--color=sometimes"},
       "velkscan: invalid value 'sometimes' for --color (auto, always or "
       "never)"},
      {{"GAMES", "--color="},
       "velkscan: invalid value '' for --color (auto, always or never)"},
      {{"GAMES", "--color=NEVER"},
       "velkscan: invalid value 'NEVER' for --color (auto, always or "
       "never)"},
      // The bad option is named harmless: no escape reaches a terminal.
      {{"GAMES", "--\x1b[2J"},
       "velkscan: unknown option '--?[2J' (man velkscan lists the options)"},
      {{"GAMES", "--threads"},
       "velkscan: option '--threads' needs a value: --threads=N, N from 1 "
       "to 256"},
      {{"GAMES", "--threads=0"},
       "velkscan: invalid value '0' for --threads (a number from 1 to 256)"},
      {{"GAMES", "--threads=257"},
       "velkscan: invalid value '257' for --threads (a number from 1 to "
       "256)"},
      {{"GAMES", "--threads=4x"},
       "velkscan: invalid value '4x' for --threads (a number from 1 to 256)"},
      {{"GAMES", "--threads=-1"},
       "velkscan: invalid value '-1' for --threads (a number from 1 to 256)"},
      // A refusal wins over --version and --help.
      {{"--version", "--bad"},
       "velkscan: unknown option '--bad' (man velkscan lists the options)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, CommandAction::kRefuse);
    EXPECT_EQ(line.error, c.error);
  }
}

// Parameters 2 and 3 are switches only in the forms the usage screen
// shows ("-" and letters, "/" and one character), and only when no entry
// has that name; anything else is refused before anything is done.
TEST_F(CommandLineTest, SwitchPositionsTakeOnlySwitches) {
  dir_.MakeDir("docs");
  dir_.Write("-K", "a file named like a switch");
  dir_.MakeDir("-remove");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  struct Case {
    Args args;
    bool refused;
  };
  const Case cases[] = {
      // The forms that work.
      {{"GAMES", "-d"}, false},
      {{"GAMES", "/d"}, false},
      {{"GAMES", "-r", "/a"}, false},
      {{"GAMES", "/r", "-D"}, false},
      {{"GAMES", "-kill"}, false},
      {{"GAMES", "-x"}, false},         // no switch, as on DOS, but the form
      {{"GAMES", "/\xc3\xa4"}, false},  // "/" and one character
      {{"GAMES", "-a", "-r", "/data"}, false},  // parameter 4 is not read
      // A second path, in any form, is not a switch.
      {{"GAMES", "/data"}, true},
      {{"GAMES", "-r", "/delete"}, true},
      {{"GAMES", home + "/dos"}, true},  // what the shell makes of ~/dos
      {{"GAMES", dir_.Path()}, true},    // an absolute path that exists
      {{"GAMES", "docs"}, true},         // an existing relative name
      {{"GAMES", "dr"}, true},           // a bare word
      {{"GAMES", "a/d"}, true},
      {{"GAMES", "/"}, true},
      {{"GAMES", "//"}, true},
      {{"GAMES", "-"}, true},
      {{"GAMES", ""}, true},
      {{"GAMES", "-r5"}, true},
      {{"GAMES", "-?"}, true},
      // A switch that is also the name of an entry is not taken as one.
      {{"GAMES", "-K"}, true},
      {{"GAMES", "-a", "-remove"}, true},
      // No scan, no check: the usage screen.
      {{"-?", "/data"}, false},
      {{"/?", "docs", "dr"}, false},
      {{"--help", "GAMES", "/data"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action == CommandAction::kRefuse, c.refused) << line.error;
    if (c.refused) {
      EXPECT_TRUE(line.error.starts_with("velkscan: parameter ")) << line.error;
      EXPECT_TRUE(line.error.ends_with("nothing was done")) << line.error;
      EXPECT_EQ(line.error.find('\n'), std::string::npos);
    }
  }
}

TEST_F(CommandLineTest, TheRefusalNamesTheParameter) {
  dir_.MakeDir("docs");
  EXPECT_EQ(Parse({"GAMES", "-r", "/data"}).error,
            "velkscan: parameter 3, '/data', is not a switch (switches are -r "
            "-k -d -a or /r /k /d /a, and one path is scanned at a time); "
            "nothing was done");
  EXPECT_EQ(Parse({"GAMES", "docs\x07"}).error,
            "velkscan: parameter 2, 'docs?', is not a switch (switches are -r "
            "-k -d -a or /r /k /d /a, and one path is scanned at a time); "
            "nothing was done");
  dir_.Write("-d", "");
  EXPECT_EQ(Parse({"GAMES", "-d"}).error,
            "velkscan: parameter 2, '-d', names an existing file or "
            "directory, so it is not taken as a switch (--repair, --delete "
            "and --all-files never are); nothing was done");
  // The long form is never a name.
  EXPECT_EQ(Parse({"GAMES", "--delete"}).action, CommandAction::kRun);
}

// "-h" that names an entry is a path, as on DOS.
TEST_F(CommandLineTest, ShortHelpThatNamesAnEntryIsAPath) {
  dir_.MakeDir("-h");
  EXPECT_EQ(Parse({"-h"}).parameters, (Args{"-h"}));
}

}  // namespace
}  // namespace velk::posix
