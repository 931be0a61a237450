// The host's command line, read once into one value: the paths to scan,
// in order, wherever they stand; the switches in the exact forms of the
// usage screen (-r -k -d -a, /r /k /d /a when no entry has that name,
// -remove -kill -delete -all, in any case) and their long forms; the long
// options of the host. Any other parameter that begins with "-" is
// refused before anything is done; "--" makes every later one a path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/scan_options.h"
#include "core/scan/invocation.h"
#include "host/posix/posix_console.h"
#include "host/posix/posix_shard.h"
#include "host/posix/walk_filter.h"

namespace velk::posix {

// The long options of the host beside the switches.
struct HostOptions {
  ColourChoice colour = ColourChoice::kAuto;
  bool exit_codes = false;  // --exit-code: the exit code tells the findings
  bool json = false;        // --json: a record stream on standard output
  bool full_paths = false;  // --full-paths: whole paths in a file or pipe
  bool archives = false;    // --archives: look inside archives and images
  // --threads=N: threads reading ahead of the walk (1: none); 0, the
  // default: as many as DefaultReadAheadThreads() gives.
  unsigned threads = 0;
  Shard shard;  // --shard=K/N: the files of shard K of N only
  // --backup=DIR: originals kept there before a change; --move=DIR: -d
  // moves files there (and repairs back up there); empty: none.
  std::string backup_dir;
  bool move = false;
  // --restore=DIR: puts back what the backups in DIR hold.
  std::string restore_dir;
  std::vector<std::string> excludes;  // --exclude=GLOB, in order
  bool one_file_system = false;       // --one-file-system
};

enum class CommandAction : std::uint8_t {
  kRun,      // the program: the usage screen or the scan of `paths`
  kHelp,     // print the help text, exit 0
  kVersion,  // print the version, exit 0
  kRefuse,   // print `error` on standard error, exit 2
  kRestore,  // put back the backups of options.restore_dir; `paths` the
             // paths to restore (none: all)
};

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  HostOptions options;
  ScanOptions switches;            // short and long forms together
  std::vector<std::string> paths;  // as typed, in order
  bool usage = false;              // -? or /?: the DOS usage screen
  std::string error;               // the whole line, "velkscan: ..."
};

// The exit code of a refused command line; the DOS program has none.
inline constexpr int kExitUsageError = 2;

// Reads argv (argv[0] the program) as the host takes it.
[[nodiscard]] CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help and -h, every line ended.
[[nodiscard]] std::string HelpText();

// The command line as the core's main sequence takes it. Its paths are
// those of `line`, which must outlive it; the walk's filter names a mount
// point it leaves out on `diagnostics`.
class CoreInvocation {
 public:
  CoreInvocation(const CommandLine& line, LineSink* diagnostics);
  CoreInvocation(const CoreInvocation&) = delete;
  CoreInvocation& operator=(const CoreInvocation&) = delete;

  [[nodiscard]] const Invocation& Get() const { return invocation_; }

 private:
  std::vector<TypedPath> paths_;
  WalkFilter filter_;
  Invocation invocation_;
};

}  // namespace velk::posix
