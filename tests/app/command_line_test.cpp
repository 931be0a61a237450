// The host's command line: long options taken out wherever they stand,
// their values and refusals, and the rule for the switch positions.
#include "app/velkscan/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/output_text.h"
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
  Args paths;
  bool repair = false, erase = false, all_files = false;
  ColourChoice colour = ColourChoice::kAuto;
  bool exit_codes = false, json = false, full_paths = false, archives = false;
  bool usage = false;
  bool operator==(const Parsed&) const = default;
};

Parsed Summary(const CommandLine& line) {
  const HostOptions& o = line.options;
  const ScanOptions& s = line.switches;
  return {line.action,  line.paths, s.Remove,     s.Delete,
          s.AllFiles,   o.colour,   o.exit_codes, o.json,
          o.full_paths, o.archives, line.usage};
}

void PrintTo(const Parsed& p, std::ostream* out) {
  *out << "action " << static_cast<int>(p.action) << ", paths [";
  for (const std::string& s : p.paths) *out << "'" << s << "' ";
  *out << "], repair " << p.repair << " delete " << p.erase << " all "
       << p.all_files << " colour " << static_cast<int>(p.colour)
       << " exit-code " << p.exit_codes << " json " << p.json << " full-paths "
       << p.full_paths << " archives " << p.archives << " usage " << p.usage;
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
  Parsed usage;
  usage.usage = true;
  Parsed json_usage = usage;
  json_usage.json = true;
  const Case cases[] = {
      {"nothing: the usage screen", {}, usage},
      {"long options alone: the usage screen", {"--json"}, json_usage},
      {"defaults", {"GAMES"}, {kRun, {"GAMES"}}},
      {"the DOS line",
       {"GAMES", "-r", "/a"},
       {kRun, {"GAMES"}, true, false, true}},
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
      // The value is optional, so it never takes the next parameter.
      {"--color alone is auto",
       {"--color=never", "--color", "never"},
       {kRun, {"never"}, false, false, false, kAuto}},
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
      {"mixed, switches after",
       {"--json", "GAMES", "--exit-code", "-r", "/a"},
       {kRun, {"GAMES"}, true, false, true, kAuto, true, true}},
      {"mixed, switches between",
       {"GAMES", "-d", "--color=never", "-a", "--full-paths", "--repair"},
       {kRun, {"GAMES"}, true, true, true, kNever, false, false, true}},
      {"every switch twice",
       {"--all-files", "GAMES", "-k", "--delete", "-remove", "--repair"},
       {kRun, {"GAMES"}, true, true, true}},
      // "--" ends the options and switches: what follows is a path.
      {"-- ends them",
       {"--json", "--", "--repair", "-r", "/a"},
       {kRun,
        {"--repair", "-r", "/a"},
        false,
        false,
        false,
        kAuto,
        false,
        true}},
      // -? and /? show the usage screen, wherever they stand.
      {"-?", {"-?"}, usage},
      {"/? after a path",
       {"GAMES", "/?", "-r"},
       [] {
         Parsed p;
         p.usage = p.repair = true;
         return p;
       }()},
      // --help and -h: the help text.
      {"--help",
       {"GAMES", "--help", "-r"},
       {CommandAction::kHelp, {"GAMES"}, true}},
      {"-h", {"-h"}, {CommandAction::kHelp, {}}},
      {"--help with others",
       {"--json", "--help"},
       {CommandAction::kHelp, {}, false, false, false, kAuto, false, true}},
      {"--version",
       {"GAMES", "--version", "--help"},
       {CommandAction::kVersion, {"GAMES"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(Summary(line), c.expected) << line.error;
    EXPECT_EQ(line.error, "");
  }
}

// --threads=N or --threads N comes out like any long option; the default
// is 0 (one a core), and a later one wins.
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
      {{"--threads", "4", "GAMES"}, 4},
      {{"GAMES", "--threads", "16"}, 16},
      {{"--thr", "2", "GAMES", "-r"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, CommandAction::kRun) << line.error;
    EXPECT_EQ(line.options.threads, c.threads);
    EXPECT_EQ(line.paths, (Args{"GAMES"}));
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
      // The next parameter is the value, whatever it is.
      {{"--threads", "GAMES"},
       "velkscan: invalid value 'GAMES' for --threads (a number from 1 to "
       "256)"},
      {{"GAMES", "--threads", "-r"},
       "velkscan: invalid value '-r' for --threads (a number from 1 to 256)"},
      {{"GAMES", "--a"},
       "velkscan: ambiguous option '--a': --all-files or --archives"},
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

// Every form of a switch that the usage screen shows, in any case and in
// any position; "/x" only when no entry has that name.
TEST_F(CommandLineTest, SwitchWordsByTheirExactForm) {
  struct Case {
    const char* word;
    bool repair, erase, all_files;
  };
  const Case cases[] = {
      {"-r", true, false, false},      {"-R", true, false, false},
      {"-k", true, false, false},      {"-K", true, false, false},
      {"-remove", true, false, false}, {"-REMOVE", true, false, false},
      {"-Remove", true, false, false}, {"-kill", true, false, false},
      {"-kIlL", true, false, false},   {"/r", true, false, false},
      {"/R", true, false, false},      {"/k", true, false, false},
      {"/K", true, false, false},      {"-d", false, true, false},
      {"-D", false, true, false},      {"-delete", false, true, false},
      {"-DeLeTe", false, true, false}, {"/d", false, true, false},
      {"/D", false, true, false},      {"-a", false, false, true},
      {"-A", false, false, true},      {"-all", false, false, true},
      {"-ALL", false, false, true},    {"/a", false, false, true},
      {"/A", false, false, true},
  };
  for (const Case& c : cases) {
    for (const Args& args : {Args{"GAMES", c.word}, Args{c.word, "GAMES"},
                             Args{"GAMES", "-a", "OTHER", c.word}}) {
      SCOPED_TRACE(std::string(c.word) + " after " + args[0]);
      const CommandLine line = Parse(args);
      ASSERT_EQ(line.action, CommandAction::kRun) << line.error;
      EXPECT_EQ(line.switches.Remove, c.repair);
      EXPECT_EQ(line.switches.Delete, c.erase);
      EXPECT_EQ(line.switches.AllFiles, c.all_files || args.size() == 4);
      EXPECT_EQ(line.paths,
                args.size() == 4 ? Args({"GAMES", "OTHER"}) : Args{"GAMES"});
    }
  }
}

// What begins with "-" and is no switch is refused, naming it, whatever
// entry has its name: the DOS rule would have erased with -dryrun and
// -debug, repaired with -report and -recursive.
TEST_F(CommandLineTest, AnyOtherDashWordIsRefusedNamingIt) {
  dir_.Write("-x", "an entry of that name");
  for (const char* word :
       {"-dryrun", "-debug", "-report", "-recursive", "-json", "-x", "-i", "-v",
        "-q", "-", "-r5", "-rd", "-removed", "-al", "-H", "-?x", "-\xc3\xa4",
        "-\x1b[2J"}) {
    for (const Args& args : {Args{"GAMES", word}, Args{word, "GAMES", "-r"},
                             Args{"GAMES", "-a", "OTHER", word}}) {
      SCOPED_TRACE(args.front() + " " + word);
      const CommandLine line = Parse(args);
      EXPECT_EQ(line.action, CommandAction::kRefuse);
      // The word is named harmless: no escape reaches a terminal.
      const std::string shown =
          std::string(word).starts_with("-\x1b") ? "-?[2J" : word;
      EXPECT_EQ(line.error,
                "velkscan: unknown switch '" + shown +
                    "' (the switches are -r -k -d -a, /r /k /d /a and "
                    "-remove -kill -delete -all; velkscan --help lists the "
                    "options); nothing was done");
    }
  }
}

// Everything that is not a switch form is a path, in order, wherever it
// stands: a second directory can no longer be taken for a switch.
TEST_F(CommandLineTest, EveryOtherParameterIsAPathInOrder) {
  dir_.MakeDir("docs");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  struct Case {
    Args args;
    Args paths;
  };
  const Case cases[] = {
      {{"GAMES", "/data"}, {"GAMES", "/data"}},
      {{"GAMES", "-r", "/delete"}, {"GAMES", "/delete"}},
      {{"GAMES", home + "/dos"}, {"GAMES", home + "/dos"}},
      {{"GAMES", "docs", "dr", "a/d"}, {"GAMES", "docs", "dr", "a/d"}},
      {{"dry", "-a", "-r", "other"}, {"dry", "other"}},
      {{"/", "//", ""}, {"/", "//", ""}},
      {{"/x", "/\xc3\xa4", "/rr"}, {"/x", "/\xc3\xa4", "/rr"}},
      {{"GAMES", "GAMES"}, {"GAMES", "GAMES"}},
      {{"GAMES", "--", "-r", "-?", "--help"}, {"GAMES", "-r", "-?", "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, CommandAction::kRun) << line.error;
    EXPECT_EQ(line.paths, c.paths);
    EXPECT_FALSE(line.usage);
  }
}

// "/d" would name the entry /d if there were one; a "-" word is a switch
// or refused whatever entry has its name (./-d and -- -d name it).
TEST_F(CommandLineTest, ADashSwitchIsASwitchWhateverEntryExists) {
  if (::access("/d", F_OK) == 0) GTEST_SKIP() << "/d exists here";
  EXPECT_EQ(Summary(Parse({"GAMES", "/d"})),
            (Parsed{CommandAction::kRun, {"GAMES"}, false, true}));
  dir_.Write("-d", "");
  dir_.Write("-h", "");
  EXPECT_EQ(Summary(Parse({"GAMES", "-d"})),
            (Parsed{CommandAction::kRun, {"GAMES"}, false, true}));
  EXPECT_EQ(Parse({"-h"}).action, CommandAction::kHelp);
  EXPECT_EQ(Parse({"./-h", "--", "-d"}).paths, (Args{"./-h", "-d"}));
}

// Switches with nothing to act on are refused; nothing at all is the
// usage screen, as on DOS.
TEST_F(CommandLineTest, SwitchesWithoutAPathAreRefused) {
  for (const Args& args : {Args{"-r"}, Args{"-a", "/d"},
                           Args{"--json", "-remove"}, Args{"--repair"}}) {
    SCOPED_TRACE(args.front());
    const CommandLine line = Parse(args);
    EXPECT_EQ(line.action, CommandAction::kRefuse);
    EXPECT_EQ(line.error,
              "velkscan: no path to scan (velkscan --help shows the command "
              "line); nothing was done");
  }
  EXPECT_TRUE(Parse({"--json", "--color=never"}).usage);
}

// --files-from adds the paths of a list where it stands, one a line or,
// with --null (-0), each ended by a NUL byte; every entry is a path,
// whatever it looks like, and an empty one names nothing.
TEST_F(CommandLineTest, PathsFromAList) {
  dir_.Write("list", "ONE\n-r\n\n/two words\n--help");
  dir_.Write("nul", std::string("A\nB\0-d\0\0C", 9));
  dir_.Write("empty", "\n\n");
  struct Case {
    Args args;
    Args paths;
    bool repair;
  };
  const Case cases[] = {
      {{"--files-from=list"}, {"ONE", "-r", "/two words", "--help"}, false},
      {{"FIRST", "--files-from", "list", "-r", "LAST"},
       {"FIRST", "ONE", "-r", "/two words", "--help", "LAST"},
       true},
      {{"--files-from=nul", "--null"}, {"A\nB", "-d", "C"}, false},
      {{"-0", "X", "--files-from=nul"}, {"X", "A\nB", "-d", "C"}, false},
      {{"--files-from=nul"}, {"A", std::string("B\0-d\0\0C", 7)}, false},
      {{"--files-from=empty", "GAMES"}, {"GAMES"}, false},
      {{"--files-from=list", "--files-from=empty", "--files-from=nul", "-0"},
       {"ONE\n-r\n\n/two words\n--help", "\n\n", "A\nB", "-d", "C"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const CommandLine line = Parse(c.args);
    ASSERT_EQ(line.action, CommandAction::kRun) << line.error;
    EXPECT_EQ(line.paths, c.paths);
    EXPECT_EQ(line.switches.Remove, c.repair);
    EXPECT_FALSE(line.usage);
  }
  EXPECT_EQ(Parse({"--files-from=missing", "GAMES"}).error,
            "velkscan: --files-from: missing: No such file or directory; "
            "nothing was done");
  EXPECT_EQ(Parse({"--files-from=empty", "-r"}).error,
            "velkscan: no path to scan: the --files-from list holds none; "
            "nothing was done");
  EXPECT_EQ(Parse({"GAMES", "--files-from"}).error,
            "velkscan: option '--files-from' needs a value");
}

// The help text: the usage line, every option, the exit codes and the
// manual page.
TEST_F(CommandLineTest, TheHelpTextNamesEveryOption) {
  const std::string help = HelpText();
  EXPECT_TRUE(help.starts_with("Usage: velkscan [OPTION]... PATH..."));
  for (const char* part : {"--repair",          "--delete",
                           "--all-files",       "--archives",
                           "--color[=WHEN]",    "--exit-code",
                           "--full-paths",      "--json",
                           "--threads=N",       "--help",
                           "--files-from=FILE", "--null",
                           "--exclude=GLOB",    "--one-file-system",
                           "--version",         "-?, /?",
                           "-remove",           "-kill",
                           "-delete",           "-all",
                           "Exit codes:",       "\n  6  ",
                           "man velkscan"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(help.ends_with("\n"));
  for (const std::string& line : testing::SplitLines(help, "\n")) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace
}  // namespace velk::posix
