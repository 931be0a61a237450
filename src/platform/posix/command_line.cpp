// The host's command line: long options through getopt_long, the DOS
// parameters left in their order, the switch positions checked.
#include "platform/posix/command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/display_name.h"
#include "platform/encoding.h"
#include "platform/text.h"

namespace velk::posix {
namespace {

enum OptionId : int {
  kOptHelp = 256,  // above every character getopt_long can return
  kOptVersion,
  kOptRepair,
  kOptDelete,
  kOptAllFiles,
  kOptColor,
  kOptExitCode,
  kOptJson,
  kOptFullPaths,
  kOptArchives,
  kOptThreads,
  kOptShard,
  kOptBackup,
  kOptMove,
  kOptRestore,
};

// Every long option. A value is given with "=" only ("--color=never"):
// the words after an option are parameters of the DOS command line.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"repair", no_argument, nullptr, kOptRepair},
    {"delete", no_argument, nullptr, kOptDelete},
    {"all-files", no_argument, nullptr, kOptAllFiles},
    {"color", optional_argument, nullptr, kOptColor},
    {"exit-code", no_argument, nullptr, kOptExitCode},
    {"json", no_argument, nullptr, kOptJson},
    {"full-paths", no_argument, nullptr, kOptFullPaths},
    {"archives", no_argument, nullptr, kOptArchives},
    {"threads", optional_argument, nullptr, kOptThreads},
    {"shard", optional_argument, nullptr, kOptShard},
    {"backup", optional_argument, nullptr, kOptBackup},
    {"move", optional_argument, nullptr, kOptMove},
    {"restore", optional_argument, nullptr, kOptRestore},
    {nullptr, 0, nullptr, 0},
};

// A text of the command line as a message shows it: control characters
// and bytes that are not UTF-8 as "?".
std::string Shown(std::string_view text) {
  const PathText safe = DisplayName(PathText::FromBytes(text));
  return std::string(safe.Data(), safe.ByteSize());
}

std::string Line(const std::string& message) { return "velkscan: " + message; }

bool IsLongOption(std::string_view arg) {
  return arg.size() > 2 && arg.starts_with("--");
}

// The long options that `name` (without "--" and "=value") stands for,
// joined for a message, and how many: getopt_long takes the whole name
// or a prefix of one name only.
std::string Candidates(std::string_view name, int& count) {
  count = 0;
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && std::string_view(o.name) == name) {
      count = 1;
      return std::string("--") + o.name;
    }
  }
  std::string list;
  for (const option& o : kLongOptions) {
    if (o.name == nullptr || !std::string_view(o.name).starts_with(name)) {
      continue;
    }
    if (count++ > 0) list += " or ";
    list += std::string("--") + o.name;
  }
  return list;
}

// The error line for a long option getopt_long refused.
std::string RefusedOption(std::string_view arg) {
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  int count = 0;
  const std::string candidates = name.empty() ? "" : Candidates(name, count);
  if (count > 1) {
    return Line("ambiguous option '" + Shown(arg) + "': " + candidates);
  }
  if (count == 1 && arg.find('=') != std::string_view::npos) {
    return Line("option '" + candidates + "' takes no value");
  }
  return Line("unknown option '" + Shown(arg) +
              "' (man velkscan lists the options)");
}

bool ReadColour(const char* value, ColourChoice& colour, std::string& error) {
  if (value == nullptr) {
    error = Line(
        "option '--color' needs a value: --color=auto, --color=always or "
        "--color=never");
    return false;
  }
  const std::string_view text(value);
  if (text == "auto") {
    colour = ColourChoice::kAuto;
  } else if (text == "always") {
    colour = ColourChoice::kAlways;
  } else if (text == "never") {
    colour = ColourChoice::kNever;
  } else {
    error = Line("invalid value '" + Shown(text) +
                 "' for --color (auto, always or never)");
    return false;
  }
  return true;
}

// The most threads --threads takes.
constexpr unsigned kMostThreads = 256;

bool ReadThreads(const char* value, unsigned& threads, std::string& error) {
  if (value == nullptr) {
    error = Line("option '--threads' needs a value: --threads=N, N from 1 to " +
                 std::to_string(kMostThreads));
    return false;
  }
  const std::string_view text(value);
  unsigned n = 0;
  const auto [end, result] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  if (result != std::errc() || end != text.data() + text.size() || n < 1 ||
      n > kMostThreads) {
    error = Line("invalid value '" + Shown(text) +
                 "' for --threads (a number from 1 to " +
                 std::to_string(kMostThreads) + ")");
    return false;
  }
  threads = n;
  return true;
}

bool ReadShardOption(const char* value, Shard& shard, std::string& error) {
  if (value != nullptr && ReadShard(value, shard)) return true;
  error = Line(
      (value == nullptr ? std::string("option '--shard' needs a value")
                        : "invalid value '" + Shown(value) + "' for --shard") +
      " (K/N: shard K of N, 1 <= K <= N <= " + std::to_string(kMostShards) +
      ")");
  return false;
}

// --backup, --move and --restore: one directory for a run.
bool ReadBackupOption(int id, const char* value, CommandLine& line) {
  const char* name = id == kOptBackup ? "--backup"
                     : id == kOptMove ? "--move"
                                      : "--restore";
  if (value == nullptr || *value == '\0') {
    line.error = Line(std::string("option '") + name +
                      "' needs a directory: " + name + "=DIR");
    return false;
  }
  HostOptions& o = line.options;
  std::string& dir = id == kOptRestore ? o.restore_dir : o.backup_dir;
  if (!dir.empty() && dir != value) {
    line.error = Line(std::string("option '") + name +
                      "': one backup directory for a run");
    return false;
  }
  dir = value;
  if (id == kOptMove) {
    o.move = true;
    o.preset.Delete = true;  // in place of -d
  }
  return true;
}

// Runs getopt_long over the long options alone; false with `error` set
// when one is refused.
bool ReadLongOptions(std::vector<std::string> args, CommandLine& line,
                     bool& help, bool& version) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  optind = 0;  // glibc: start afresh, whatever an earlier parse left
  opterr = 0;  // the messages are ours
  for (;;) {
    const int id = getopt_long(argc, argv.data(), "+:", kLongOptions, nullptr);
    if (id == -1) return true;
    switch (id) {
      case kOptHelp:
        help = true;
        break;
      case kOptVersion:
        version = true;
        break;
      case kOptRepair:
        line.options.preset.Remove = true;
        break;
      case kOptDelete:
        line.options.preset.Delete = true;
        break;
      case kOptAllFiles:
        line.options.preset.AllFiles = true;
        break;
      case kOptColor:
        if (!ReadColour(optarg, line.options.colour, line.error)) return false;
        break;
      case kOptExitCode:
        line.options.exit_codes = true;
        break;
      case kOptJson:
        line.options.json = true;
        break;
      case kOptFullPaths:
        line.options.full_paths = true;
        break;
      case kOptArchives:
        line.options.archives = true;
        break;
      case kOptThreads:
        if (!ReadThreads(optarg, line.options.threads, line.error)) {
          return false;
        }
        break;
      case kOptShard:
        if (!ReadShardOption(optarg, line.options.shard, line.error)) {
          return false;
        }
        break;
      case kOptBackup:
      case kOptMove:
      case kOptRestore:
        if (!ReadBackupOption(id, optarg, line)) return false;
        break;
      default:
        line.error = RefusedOption(argv[static_cast<std::size_t>(optind - 1)]);
        return false;
    }
  }
}

// The character at character index `index` of a parameter; 0 past its end.
std::uint32_t CharacterAt(std::string_view text, std::size_t index) {
  const std::span<const char> bytes(text.data(), text.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < bytes.size(); ++i) {
    const DecodedChar c = DecodeChar(bytes, offset);
    if (i == index) return c.code;
    offset += c.length;
  }
  return 0;
}

std::size_t CharacterCount(std::string_view text) {
  const std::span<const char> bytes(text.data(), text.size());
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < bytes.size(); ++count) {
    offset += DecodeChar(bytes, offset).length;
  }
  return count;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The forms of a switch that the usage screen shows.
bool HasSwitchForm(std::string_view parameter) {
  if (parameter.size() >= 2 && parameter[0] == '-') {
    for (const char c : parameter.substr(1)) {
      if (!IsAsciiLetter(c)) return false;
    }
    return true;
  }
  return parameter.size() >= 2 && parameter[0] == '/' &&
         CharacterCount(parameter) == 2;
}

// An entry of that name, from the current directory; a name that cannot
// be looked up for another reason than its absence counts as one.
bool EntryExists(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

// "-h" alone asks for help, as --help does, unless it names an entry.
bool IsShortHelp(const std::vector<std::string>& parameters) {
  return !parameters.empty() && parameters[0] == "-h" &&
         !EntryExists(parameters[0]);
}

}  // namespace

std::string SwitchPositionError(const std::vector<std::string>& parameters) {
  // No parameters, or a help request in parameter 1: nothing is scanned.
  if (parameters.empty() || CharacterAt(parameters[0], 1) == '?') return {};
  for (std::size_t i = 1; i < parameters.size() && i <= 2; ++i) {
    const std::string& p = parameters[i];
    const std::string which =
        "parameter " + std::to_string(i + 1) + ", '" + Shown(p) + "',";
    if (!HasSwitchForm(p)) {
      return Line(which +
                  " is not a switch (switches are -r -k -d -a or /r /k /d "
                  "/a, and one path is scanned at a time); nothing was done");
    }
    if (EntryExists(p)) {
      return Line(which +
                  " names an existing file or directory, so it is not taken "
                  "as a switch (--repair, --delete and --all-files never "
                  "are); nothing was done");
    }
  }
  return {};
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  line.program = argc > 0 ? argv[0] : "velkscan";
  std::vector<std::string> long_options{line.program};
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && IsLongOption(arg)) {
      long_options.emplace_back(arg);
    } else {
      line.parameters.emplace_back(arg);
    }
  }
  bool help = false;
  bool version = false;
  if (!ReadLongOptions(std::move(long_options), line, help, version)) {
    line.action = CommandAction::kRefuse;
    return line;
  }
  if (version) {
    line.action = CommandAction::kVersion;
    return line;
  }
  if (!line.options.restore_dir.empty()) {
    const HostOptions& o = line.options;
    if (!o.backup_dir.empty() || o.preset.Remove || o.preset.Delete) {
      line.error = Line(
          "option '--restore' takes no --backup, --move, --repair or "
          "--delete; nothing was done");
      line.action = CommandAction::kRefuse;
      return line;
    }
    line.action = CommandAction::kRestore;
    return line;
  }
  if (help || IsShortHelp(line.parameters)) {
    line.parameters.clear();
    return line;
  }
  line.error = SwitchPositionError(line.parameters);
  if (!line.error.empty()) line.action = CommandAction::kRefuse;
  return line;
}

}  // namespace velk::posix
