// The host's command line: one pass over argv, every parameter taken by
// its exact form: a long option, a switch, a help request, or a path.
#include "app/velkscan/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "core/platform/display_name.h"
#include "core/platform/encoding.h"
#include "core/platform/text.h"

namespace velk::posix {
namespace {

// Turns argv into a CommandLine and that into the invocation the scan runs on. Parser sorts each
// word by its first characters; long options are looked up in one table, checked for a value and
// then applied to the options and switches. Lists of paths are read only after the whole line has
// been taken, and the action is chosen last, since both depend on words that may stand anywhere.
// The error text in the CommandLine is the shared stop signal: once it is set, no further word is
// taken and the outcome is a refusal. CoreInvocation then hands paths, switches and the entry
// filter on to the core.
enum class OptionId : std::uint8_t {
  kHelp,
  kVersion,
  kRepair,
  kDelete,
  kAllFiles,
  kColor,
  kExitCode,
  kJson,
  kFullPaths,
  kArchives,
  kThreads,
  kFilesFrom,
  kNull,
  kExclude,
  kOneFileSystem,
  kShard,
  kBackup,
  kMove,
  kRestore,
};

// TakeLongOption enforces the first two kinds before Apply runs; kOptionalValue passes through
// with or without a value, so its reader must handle both.
enum class Takes : std::uint8_t {
  kNothing,
  kValue,          // "--threads=4" or "--threads 4"
  kOptionalValue,  // "--color" or "--color=never", never the next word
};

// The takes field is a promise to Apply, which dereferences the value of a kValue option without a
// test. An option whose case there uses *value must therefore be listed as kValue.
struct LongOption {
  const char* name;
  OptionId id;
  Takes takes;
};

// The order does not matter for a lookup, but it is the order in which an ambiguous prefix lists
// its candidates. A new name can make a prefix ambiguous that stood for one option before: "--re"
// already matches both repair and restore, while "--rep" matches repair alone.
constexpr LongOption kLongOptions[] = {
    {"help", OptionId::kHelp, Takes::kNothing},
    {"version", OptionId::kVersion, Takes::kNothing},
    {"repair", OptionId::kRepair, Takes::kNothing},
    {"delete", OptionId::kDelete, Takes::kNothing},
    {"all-files", OptionId::kAllFiles, Takes::kNothing},
    {"color", OptionId::kColor, Takes::kOptionalValue},
    {"exit-code", OptionId::kExitCode, Takes::kNothing},
    {"json", OptionId::kJson, Takes::kNothing},
    {"full-paths", OptionId::kFullPaths, Takes::kNothing},
    {"archives", OptionId::kArchives, Takes::kNothing},
    {"threads", OptionId::kThreads, Takes::kValue},
    {"files-from", OptionId::kFilesFrom, Takes::kValue},
    {"null", OptionId::kNull, Takes::kNothing},
    {"exclude", OptionId::kExclude, Takes::kValue},
    {"one-file-system", OptionId::kOneFileSystem, Takes::kNothing},
    {"shard", OptionId::kShard, Takes::kValue},
    {"backup", OptionId::kBackup, Takes::kValue},
    {"move", OptionId::kMove, Takes::kValue},
    {"restore", OptionId::kRestore, Takes::kValue},
};

// The most threads --threads takes.
constexpr unsigned kMostThreads = 256;

// A text of the command line as a message shows it: control characters
// and bytes that are not UTF-8 as "?".
std::string Shown(std::string_view text) {
  // The messages that quote a typed word pass it through here, so that an escape sequence in a
  // file name or a mistyped option does not reach the terminal as such.
  const PathText safe = DisplayName(PathText::FromBytes(text));
  return std::string(safe.Data(), safe.ByteSize());
}

std::string Line(const std::string& message) { return "velkscan: " + message; }

// The long options that `name` (without "--" and "=value") stands for:
// the one of that whole name, else every one it is a prefix of.
std::vector<const LongOption*> Candidates(std::string_view name) {
  // The pointers refer to entries of the constant table, so they stay valid after the return. An
  // empty result means unknown, one entry a match, more than one an ambiguous prefix.
  std::vector<const LongOption*> found;
  // Every name starts with the empty text, so without this test "--=x" would be reported as
  // ambiguous between all the options instead of unknown.
  if (name.empty()) return found;
  // The whole table is searched for an exact name before any prefix is tried; otherwise an option
  // whose name begins a longer one could never be given by its full name.
  for (const LongOption& o : kLongOptions) {
    if (std::string_view(o.name) == name) return {&o};
  }
  for (const LongOption& o : kLongOptions) {
    if (std::string_view(o.name).starts_with(name)) found.push_back(&o);
  }
  return found;
}

std::string Joined(const std::vector<const LongOption*>& options) {
  std::string list;
  for (const LongOption* o : options) {
    if (!list.empty()) list += " or ";
    list += std::string("--") + o->name;
  }
  return list;
}

std::string UnknownOption(std::string_view arg) {
  return Line("unknown option '" + Shown(arg) +
              "' (man velkscan lists the options)");
}

// "--color" alone is "--color=auto", as in the GNU tools.
std::optional<ColourChoice> ReadColour(std::optional<std::string_view> value,
                                       std::string& error) {
  // The value is tested for presence before it is read, as this is the one option that may come
  // without one. The words are compared as typed, so "Always" is refused.
  if (!value || *value == "auto") return ColourChoice::kAuto;
  if (*value == "always") return ColourChoice::kAlways;
  if (*value == "never") return ColourChoice::kNever;
  error = Line("invalid value '" + Shown(*value) +
               "' for --color (auto, always or never)");
  return std::nullopt;
}

std::optional<unsigned> ReadThreads(std::string_view text, std::string& error) {
  unsigned n = 0;
  const auto [end, result] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  // Parsing must succeed and also use up the whole text: "4x" stops at the "x" and is refused, as
  // are an empty text, "-1", "0", "257" and a number too large for unsigned.
  if (result != std::errc() || end != text.data() + text.size() || n < 1 ||
      n > kMostThreads) {
    error = Line("invalid value '" + Shown(text) +
                 "' for --threads (a number from 1 to " +
                 std::to_string(kMostThreads) + ")");
    return std::nullopt;
  }
  return n;
}

bool ReadShardOption(std::string_view value, Shard& shard, std::string& error) {
  // ReadShard does the parsing; this wrapper only adds the message, whose limits come from the
  // same constants, so the text follows when they change.
  if (ReadShard(value, shard)) return true;
  error = Line("invalid value '" + Shown(value) +
               "' for --shard (K/N: shard K of N, 1 <= K <= N <= " +
               std::to_string(kMostShards) +
               "; K/N/D: whole subtrees D "
               "levels down, 1 <= D <= " +
               std::to_string(kMostShardDepth) + ")");
  return false;
}

// --backup, --move and --restore: one directory for a run.
bool ReadBackupOption(OptionId id, std::string_view value, HostOptions& o,
                      std::string& error) {
  const char* name = id == OptionId::kBackup ? "--backup"
                     : id == OptionId::kMove ? "--move"
                                             : "--restore";
  // An empty directory text stands for "option not given" in HostOptions, so an empty value has to
  // be refused here; stored, it would make the option vanish silently.
  if (value.empty()) {
    error = Line(std::string("option '") + name +
                 "' needs a directory: " + name + "=DIR");
    return false;
  }
  // --backup and --move share one field, so giving both is accepted only when they name the same
  // directory, compared as text: "--backup=a --move=a" passes, "--backup=a --move=b" is refused.
  // Repeating an option follows the same rule.
  std::string& dir = id == OptionId::kRestore ? o.restore_dir : o.backup_dir;
  if (!dir.empty() && dir != value) {
    error = Line(std::string("option '") + name +
                 "': one backup directory for a run");
    return false;
  }
  dir = value;
  if (id == OptionId::kMove) o.move = true;
  return true;
}

// The switch a word of the usage screen names, in any case: "-r", "-k",
// "-remove", "-kill" repair, "-d", "-delete" erase, "-a", "-all" all files.
std::optional<char> SwitchWord(std::string_view word) {
  // Only the letters A to Z are folded, by hand, so the result does not depend on the locale. The
  // caller has already removed the leading "-" or "/"; an empty word, as from a lone "-", matches
  // nothing.
  std::string lower;
  for (const char c : word) {
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (lower == "r" || lower == "k" || lower == "remove" || lower == "kill") {
    return 'r';
  }
  if (lower == "d" || lower == "delete") return 'd';
  if (lower == "a" || lower == "all") return 'a';
  return std::nullopt;
}

// Takes the letters SwitchWord returns, with 'a' handled by the default case. It only turns
// switches on, so "-r -d" leaves both set, whatever their order.
void SetSwitch(char which, ScanOptions& switches) {
  switch (which) {
    case 'r':
      switches.Remove = true;
      break;
    case 'd':
      switches.Delete = true;
      break;
    default:
      switches.AllFiles = true;
      break;
  }
}

// An entry of that name, from the current directory; a name that cannot
// be looked up for another reason than its absence counts as one.
bool EntryExists(const std::string& name) {
  // lstat does not follow a link, so a link whose target is gone still counts as an entry.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) return true;
  // When the lookup fails for a reason such as missing permission, the answer is yes.
  // IsSlashSwitch then treats "/d" as a path and does not turn erasing on.
  return errno != ENOENT && errno != ENOTDIR;
}

// The bytes of a list of paths: a file, or standard input for "-"; false
// with `error` set when it cannot be read.
bool ReadList(const std::string& name, std::string& bytes, std::string& error) {
  // Only the exact name "-" means standard input; a file of that name can be given as "./-".
  std::FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    error = Line("--files-from: " + Shown(name) + ": " + std::strerror(errno) +
                 "; nothing was done");
    return false;
  }
  char buffer[8192];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, n);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart. errno is
  // saved before fclose, which may overwrite it.
  const bool failed = std::ferror(file) != 0;
  const int read_error = errno;
  // Standard input was not opened here, so it is left open.
  if (file != stdin) std::fclose(file);
  if (failed) {
    error = Line("--files-from: " + Shown(name) + ": " +
                 std::strerror(read_error) + "; nothing was done");
  }
  return !failed;
}

// The paths of a list, one a line (or ended by NUL bytes); an empty entry
// names nothing and is passed over.
std::vector<std::string> SplitList(const std::string& bytes, char end) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // With "a", two line ends and "b" (4 bytes), the stops are 1, 2 and 4: the first gives "a",
    // the second equals its start and is passed over, the third is the end of the text and gives
    // "b". So the last path needs no end mark.
    std::size_t stop = bytes.find(end, start);
    if (stop == std::string::npos) stop = bytes.size();
    if (stop > start) paths.emplace_back(bytes, start, stop - start);
    start = stop + 1;
  }
  return paths;
}

// One pass over the parameters; the first refusal ends it.
class Parser {
 public:
  // Skips the program's own name, and needs argc to be at least 1, which ParseCommandLine checks.
  // The words are views into argv, not copies, so argv must outlive the parser.
  Parser(int argc, const char* const* argv) : args_(argv + 1, argv + argc) {}

  CommandLine Parse() {
    // next_ is moved on before Take is called, so that a long option finds its value at
    // args_[next_] and can step over it. The loop would otherwise read that value again as a word
    // of its own.
    for (next_ = 0; next_ < args_.size() && line_.error.empty();) {
      Take(args_[next_++]);
    }
    // The lists come before Decide because they add paths and may set an error, and Decide looks
    // at both. The result is moved out of the member, so a Parser serves for one call.
    ReadLists();
    Decide();
    return std::move(line_);
  }

 private:
  void Take(std::string_view arg) {
    // The order of the tests matters: after "--" every word is a path, even one that starts with
    // "-". "--" itself must be tested before the long options, and those before the single dash,
    // since each is a special case of the next.
    if (options_ended_) {
      line_.paths.emplace_back(arg);
    } else if (arg == "--") {
      options_ended_ = true;
    } else if (arg.starts_with("--")) {
      TakeLongOption(arg);
    } else if (arg.starts_with("-")) {
      TakeDashWord(arg);
    } else if (arg == "/?") {
      line_.usage = true;
    } else if (IsSlashSwitch(arg)) {
      SetSwitch(*SwitchWord(arg.substr(1)), line_.switches);
      switch_given_ = true;
    } else {
      line_.paths.emplace_back(arg);
    }
  }

  // "/r" "/k" "/d" "/a" in either case, unless an entry has that name:
  // then it is the path to that entry.
  static bool IsSlashSwitch(std::string_view arg) {
    // The file system is asked last, and only for a word that is already one of the short
    // switches. Longer words such as "/remove" fail the length test and are paths.
    return arg.size() == 2 && arg[0] == '/' &&
           SwitchWord(arg.substr(1)).has_value() &&
           !EntryExists(std::string(arg));
  }

  void TakeDashWord(std::string_view arg) {
    // These three are compared exactly, so "-H" is not help; it falls through to SwitchWord, finds
    // nothing and is refused.
    if (arg == "-?") {
      line_.usage = true;
    } else if (arg == "-0") {
      null_ = true;
    } else if (arg == "-h") {
      help_ = true;
    } else if (const std::optional<char> which = SwitchWord(arg.substr(1))) {
      SetSwitch(*which, line_.switches);
      switch_given_ = true;
    } else {
      line_.error =
          Line("unknown switch '" + Shown(arg) +
               "' (the switches are -r -k -d -a, /r /k /d /a and -remove "
               "-kill -delete -all; velkscan --help lists the options); "
               "nothing was done");
    }
  }

  void TakeLongOption(std::string_view arg) {
    const std::size_t equals = arg.find('=');
    // Without "=", equals is npos; npos - 2 is still far larger than any word, and substr cuts the
    // count at the end of the text. For "--threads=4", equals is 9 and the name is the 7
    // characters after the dashes.
    const std::string_view name = arg.substr(2, equals - 2);
    std::optional<std::string_view> value;
    // "--threads=" gives a value that is present but empty, which differs from no value: the next
    // word is not taken, and the option's own reader refuses the empty text.
    if (equals != std::string_view::npos) value = arg.substr(equals + 1);
    const std::vector<const LongOption*> found = Candidates(name);
    if (found.size() > 1) {
      line_.error =
          Line("ambiguous option '" + Shown(arg) + "': " + Joined(found));
      return;
    }
    if (found.empty()) {
      line_.error = UnknownOption(arg);
      return;
    }
    const LongOption& option = *found.front();
    if (option.takes == Takes::kNothing && value) {
      line_.error =
          Line(std::string("option '--") + option.name + "' takes no value");
      return;
    }
    if (option.takes == Takes::kValue && !value) {
      if (next_ == args_.size()) {
        line_.error =
            option.id == OptionId::kThreads
                ? Line(
                      "option '--threads' needs a value: --threads=N, N "
                      "from 1 to " +
                      std::to_string(kMostThreads))
                : Line(std::string("option '--") + option.name +
                       "' needs a value");
        return;
      }
      // The next word is taken whatever it looks like, so in "--exclude -r" the "-r" is the
      // pattern and not a switch.
      value = args_[next_++];
    }
    Apply(option.id, value);
  }

  // Relies on TakeLongOption having matched the value to the option's entry in the table. For
  // --threads and --color a later value replaces an earlier one, while --exclude and --files-from
  // add up. switch_given_ is set beside every change to the switches, because Decide and
  // DecideRestore test it and not the switches themselves.
  void Apply(OptionId id, std::optional<std::string_view> value) {
    HostOptions& o = line_.options;
    switch (id) {
      case OptionId::kHelp:
        help_ = true;
        break;
      case OptionId::kVersion:
        version_ = true;
        break;
      case OptionId::kRepair:
        line_.switches.Remove = true;
        switch_given_ = true;
        break;
      case OptionId::kDelete:
        line_.switches.Delete = true;
        switch_given_ = true;
        break;
      case OptionId::kAllFiles:
        line_.switches.AllFiles = true;
        switch_given_ = true;
        break;
      case OptionId::kColor:
        if (const auto colour = ReadColour(value, line_.error))
          o.colour = *colour;
        break;
      case OptionId::kExitCode:
        o.exit_codes = true;
        break;
      case OptionId::kJson:
        o.json = true;
        break;
      case OptionId::kFullPaths:
        o.full_paths = true;
        break;
      case OptionId::kArchives:
        o.archives = true;
        break;
      case OptionId::kThreads:
        if (const auto n = ReadThreads(*value, line_.error)) o.threads = *n;
        break;
      case OptionId::kFilesFrom:
        // Only the name and the number of paths so far are noted; ReadLists opens the list later
        // and inserts its paths at that place.
        lists_.push_back({std::string(*value), line_.paths.size()});
        break;
      case OptionId::kNull:
        null_ = true;
        break;
      case OptionId::kOneFileSystem:
        o.one_file_system = true;
        break;
      case OptionId::kExclude:
        if (value->empty()) {
          line_.error = Line("invalid value '' for --exclude (a pattern)");
        } else {
          o.excludes.emplace_back(*value);
        }
        break;
      case OptionId::kShard:
        (void)ReadShardOption(*value, o.shard, line_.error);
        break;
      case OptionId::kBackup:
      case OptionId::kMove:
      case OptionId::kRestore:
        // The switch is set only when the directory was accepted. --move counts as a switch given,
        // so without a path it is refused like -d.
        if (ReadBackupOption(id, *value, o, line_.error) &&
            id == OptionId::kMove) {
          line_.switches.Delete = true;  // in place of -d
          switch_given_ = true;
        }
        break;
    }
  }

  // The paths of each --files-from list, where the option stood among the
  // paths; after the whole line, so that --null counts wherever it is.
  void ReadLists() {
    std::size_t added = 0;
    for (const PathList& list : lists_) {
      // A refused line stops here before any list is opened, so standard input is not consumed for
      // a run that will not happen.
      if (!line_.error.empty()) return;
      std::string bytes;
      if (!ReadList(list.name, bytes, line_.error)) return;
      const std::vector<std::string> paths =
          SplitList(bytes, null_ ? '\0' : '\n');
      // Each list's place was counted before any list was inserted, so the paths added since must
      // be included. For "a --files-from=L b --files-from=M" with two paths in L, L goes in at 1
      // and M at 2 + 2 = 4, after "b". The iterator is made anew each round, as an insert may
      // invalidate it.
      const auto at =
          line_.paths.begin() + static_cast<std::ptrdiff_t>(list.at + added);
      line_.paths.insert(at, paths.begin(), paths.end());
      added += paths.size();
    }
  }

  // A refusal wins over everything, then --version, then --help, then
  // the usage screen; a switch with no path to act on is refused.
  void Decide() {
    if (!line_.error.empty()) {
      line_.action = CommandAction::kRefuse;
    } else if (version_) {
      line_.action = CommandAction::kVersion;
    } else if (!line_.options.restore_dir.empty()) {
      DecideRestore();
    } else if (help_) {
      line_.action = CommandAction::kHelp;
    } else if (line_.usage) {
      // The usage screen wins over a scan: paths given beside "/?" or "-?" are dropped.
      line_.paths.clear();
    } else if (line_.paths.empty() && !lists_.empty()) {
      // An empty list is refused and does not fall through to the usage screen, so a script whose
      // list came out empty gets an error instead of an apparent success.
      line_.action = CommandAction::kRefuse;
      line_.error = Line(
          "no path to scan: the --files-from list holds none; nothing was "
          "done");
    } else if (line_.paths.empty() && switch_given_) {
      line_.action = CommandAction::kRefuse;
      line_.error = Line(
          "no path to scan (velkscan --help shows the command line); "
          "nothing was done");
    } else if (line_.paths.empty()) {
      line_.usage = true;  // nothing asked for: the usage screen, as on DOS
    }
  }

  // A restore changes nothing but what a backup holds: it takes no
  // switch and no other backup directory.
  void DecideRestore() {
    const HostOptions& o = line_.options;
    // switch_given_ covers -a as well as the repairing and erasing switches. Paths are left in
    // place, since a restore may name the ones to put back.
    if (!o.backup_dir.empty() || switch_given_) {
      line_.action = CommandAction::kRefuse;
      line_.error = Line(
          "option '--restore' takes no --backup, --move, --repair or "
          "--delete; nothing was done");
      return;
    }
    line_.action = CommandAction::kRestore;
  }

  struct PathList {
    // The list's name is copied from the command line and passed to ReadList as typed.
    std::string name;  // "-": standard input
    std::size_t at;    // how many paths came before it
  };

  std::vector<std::string_view> args_;
  std::vector<PathList> lists_;
  bool null_ = false;  // --null, -0: the lists end their paths by NUL
  std::size_t next_ = 0;
  CommandLine line_;
  bool options_ended_ = false;
  bool switch_given_ = false;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  // With no program name the parser's range would start past its end, so an empty argv gives a
  // default CommandLine.
  if (argc < 1) return {};
  return Parser(argc, argv).Parse();
}

std::string HelpText() {
  // The option names and limits are plain text here, not built from the table or kMostThreads, so
  // a change to either must be made in this text too.
  return "Usage: velkscan [OPTION]... PATH... [SWITCH]...\n"
         "Checks memory for an active infector, then scans each PATH (a\n"
         "directory with everything below it, or a file) for the Velkor\n"
         "viruses of DOS programs, and repairs or erases them on request.\n"
         "\n"
         "Switches, anywhere on the line, in any letter case:\n"
         "  -r, -k, -remove, -kill, /r, /k, --repair\n"
         "                       repair infected programs in place (no "
         "question is asked)\n"
         "  -d, -delete, /d, --delete\n"
         "                       wipe and erase infected programs (no "
         "question is asked)\n"
         "  -a, -all, /a, --all-files\n"
         "                       check every file, not only .EXE, .COM and "
         ".OV?\n"
         "\n"
         "Options:\n"
         "      --archives       look inside archives and disk images too\n"
         "      --color[=WHEN]   colours: auto (the default), always or "
         "never\n"
         "      --exit-code      the exit code tells what the scan found\n"
         "      --full-paths     whole paths on result lines in a file or "
         "a pipe\n"
         "      --json           JSON records, one a line, instead of the "
         "screen\n"
         "      --threads=N      threads reading ahead of the walk, 1 to "
         "256\n"
         "                       (default: one fewer than the cores, at "
         "most 6)\n"
         "      --shard=K/N      examine only the directories of shard K of "
         "N\n"
         "      --shard=K/N/D    the same, each subtree D levels down "
         "whole\n"
         "      --backup=DIR     keep each original in DIR before a repair "
         "or an erase\n"
         "      --move=DIR       move infected files into DIR in place of "
         "-d\n"
         "      --restore=DIR [PATH]...\n"
         "                       put back the originals DIR keeps, and "
         "exit\n"
         "      --files-from=FILE  scan the paths FILE lists, one a line "
         "(-: standard\n"
         "                       input), beside the paths given\n"
         "  -0, --null           the lists end each path with a NUL byte\n"
         "      --exclude=GLOB   leave out the entries GLOB matches: by name, "
         "or with a\n"
         "                       \"/\" by the path below the scan root "
         "(repeatable)\n"
         "      --one-file-system  do not enter a directory on another file "
         "system\n"
         "                       than its scan root (it is named on "
         "standard error)\n"
         "  -h, --help           show this help and exit\n"
         "      --version        show the version and exit\n"
         "  -?, /?               show the usage screen of the DOS program\n"
         "  --                   every later parameter is a path\n"
         "A long option may be shortened to a prefix that names it alone. A "
         "value\n"
         "follows \"=\" or is the next parameter (--threads 4); that of "
         "--color\n"
         "only follows \"=\".\n"
         "\n"
         "Exit codes:\n"
         "  0  the scan ended, or the usage screen was shown; with "
         "--exit-code:\n"
         "     every path was scanned whole and nothing was found\n"
         "  1  given up at a device-error prompt or with no file handle "
         "left;\n"
         "     with --exit-code: an infection was found\n"
         "  2  the command line was refused; with --exit-code also: an "
         "entry\n"
         "     could not be examined, or the run was given up\n"
         "  3  a path cannot be entered (the other paths are still "
         "scanned),\n"
         "     or a Velkor variant is active in memory\n"
         "  4  the generic virus test found an active infector\n"
         "  5  the scan ended, but its output could not be written\n"
         "  6  with --exit-code: the walk was stopped early\n"
         "  203  out of memory for a file check; 255  interrupted (Ctrl-C)\n"
         "\n"
         "Full documentation: man velkscan\n";
}

CoreInvocation::CoreInvocation(const CommandLine& line, LineSink* diagnostics)
    : filter_(line.options.excludes, line.options.one_file_system,
              diagnostics) {
  // Paths are passed with their length, as bytes, in the order Parser left them, with the listed
  // ones already in their places.
  for (const std::string& path : line.paths) {
    paths_.emplace_back(path.data(), path.size());
  }
  invocation_.usage = line.usage;
  invocation_.paths = paths_;
  invocation_.options = line.switches;
  if (!line.options.excludes.empty() || line.options.one_file_system) {
    // The invocation points at a member of this object, so the object must stay alive and in place
    // while the invocation is used. Without --exclude or --one-file-system the pointer is not set
    // here.
    invocation_.exclude = &filter_;
  }
}

}  // namespace velk::posix
