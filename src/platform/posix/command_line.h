// The host's command line. Long options ("--json", "--color=never") may
// stand anywhere and are taken out before the program reads its
// parameters, so the DOS command line (a path, then switches in
// parameters 2 and 3) stays as it is; "--" ends them. Then the host's
// rule for the switch positions: only what looks like a switch, and names
// no entry, is taken as one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/posix_console.h"
#include "platform/posix/posix_shard.h"
#include "platform/scan_options.h"

namespace velk::posix {

struct HostOptions {
  ScanOptions preset;  // --repair, --delete, --all-files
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
};

enum class CommandAction : std::uint8_t {
  kRun,      // the program, with `parameters` as its command line
  kVersion,  // print the version, exit 0
  kRefuse,   // print `error` on standard error, exit 2
  kRestore,  // put back the backups of options.restore_dir; `parameters`
             // the paths to restore (none: all)
};

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  std::string program;  // argv[0]
  HostOptions options;
  // The command line the program reads: parameter 1 onwards. Empty for
  // --help, so that the usage screen shows.
  std::vector<std::string> parameters;
  std::string error;  // the whole line, "velkscan: ..."
};

// The exit code of a refused command line; the DOS program has none.
inline constexpr int kExitUsageError = 2;

// Reads argv (argv[0] the program) as the host takes it.
[[nodiscard]] CommandLine ParseCommandLine(int argc, const char* const* argv);

// The host's rule for parameters 2 and 3 when parameter 1 is a path: "-"
// and one letter or more (-r, -K, -remove), or "/" and exactly one
// character (/r, /d), and then only when no entry of that name exists
// (a path to it, from the current directory). The error line for the
// first parameter that breaks it, or empty.
[[nodiscard]] std::string SwitchPositionError(
    const std::vector<std::string>& parameters);

}  // namespace velk::posix
