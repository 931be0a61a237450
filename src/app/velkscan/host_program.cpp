// The host's composition of the program: the machine, standard error for
// the diagnostics, the screen or the record stream, the notes of what the
// run did not do, the tally of --exit-code, and the end of the run that
// gives the exit code.
#include "app/velkscan/host_program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/velkscan/ahead_examiner.h"
#include "app/velkscan/host_examiner.h"
#include "app/velkscan/json_reporter.h"
#include "app/velkscan/posix_diagnostics.h"
#include "app/velkscan/run_notes.h"
#include "app/velkscan/scan_tally.h"
#include "core/console/screen_reporter.h"
#include "core/platform/version.h"
#include "core/scan/program.h"
#include "host/posix/posix_backup.h"
#include "host/posix/posix_machine.h"
#include "host/posix/posix_restore.h"

namespace velk::posix {
namespace {

// The exit code when standard output cannot be written.
constexpr int kExitOutputLost = 5;

// The record stream's lines, written on the console (standard output).
class ConsoleLines final : public LineSink {
 public:
  explicit ConsoleLines(ConsoleIo& console) : console_(console) {}
  void WriteLine(std::span<const char> text) override {
    console_.Write(text);
    console_.WriteLine();
  }

 private:
  ConsoleIo& console_;
};

ConsoleSettings SettingsOf(const HostOptions& options) {
  return ConsoleSettings{options.colour, options.json};
}

class HostRun {
 public:
  HostRun(int argc, char** argv, const CommandLine& line, BackupStore* backup,
          FilesDecorator decorate_files)
      : line_(line),
        decorate_files_(decorate_files),
        options_(line.options),
        backup_(backup),
        machine_(argc, argv, SettingsOf(options_)),
        screen_(machine_.console, machine_.files.Rules(), &diagnostics_,
                options_.full_paths && !machine_.console.TerminalOutput()),
        lines_(machine_.console),
        json_(lines_, &diagnostics_, StartOf(line)),
        notes_(options_.json ? static_cast<Reporter&>(json_)
                             : static_cast<Reporter&>(screen_),
               diagnostics_, options_.archives),
        tally_(notes_) {
    machine_.system.SetEndHook(&HostRun::End, this);
    json_.UseMemberChains(&chains_);
    if (backup_ != nullptr) {
      backup_->UseDiagnostics(&diagnostics_);
      machine_.files.UseBackup(backup_);
      json_.UseBackupNotes(backup_);
    }
  }

  [[noreturn]] void Run() {
    // The workers read ahead of the walk. In a run that may repair or
    // erase they read under a check's lock, and a check whose file is to
    // be written opens it then.
    const ScanOptions& switches = line_.switches;
    ReadAheadConfig read_ahead;
    read_ahead.threads =
        options_.threads != 0 ? options_.threads : DefaultReadAheadThreads();
    read_ahead.all_files = switches.AllFiles;
    const bool writes = switches.Remove || switches.Delete;
    read_ahead.shared_lock = writes;
    machine_.files.UseReadAhead(read_ahead);
    machine_.files.NoteTo(&diagnostics_);
    machine_.files.UseShard(options_.shard);
    if (!writes) {
      machine_.files.KeepChecksReadOnly();
      machine_.console.HoldLines();
    }
    Platform platform = decorate_files_ != nullptr ? decorate_files_(machine_)
                                                   : machine_.AsPlatform();
    if (options_.archives) {
      platform.containers = Examiner(read_ahead.threads, switches, writes);
    }
    RunProgram(platform, tally_, invocation_.Get());
  }

 private:
  // Containers are examined ahead on threads of their own, as many as the
  // read-ahead's, in a run that changes nothing (a change to a member is
  // the walk's, at its turn) over the whole tree (a shard's walk leaves
  // most of it to others).
  ContainerExaminer* Examiner(unsigned threads, const ScanOptions& switches,
                              bool writes) {
    if (writes || threads <= 1 || !options_.shard.Whole()) return &examiner_;
    containers::AheadConfig config;
    config.threads = threads;
    config.all_files = switches.AllFiles;
    config.exclude = invocation_.Get().exclude;
    std::string directory;
    if (char* here = ::getcwd(nullptr, 0)) {
      directory = here;
      std::free(here);
    }
    ahead_ = std::make_unique<containers::ExamineAhead>(
        config, containers::AheadRoots(line_.paths, directory));
    ahead_examiner_ = std::make_unique<containers::AheadExaminer>(
        machine_.files, *ahead_, examiner_, &chains_);
    return ahead_examiner_.get();
  }

  JsonStart StartOf(const CommandLine& line) {
    JsonStart start;
    start.paths = line.paths;
    start.options = line.switches;
    start.exit_codes = options_.exit_codes;
    start.archives = options_.archives;
    start.shard_index = options_.shard.index;
    start.shard_count = options_.shard.count;
    start.shard_depth = options_.shard.depth;
    return start;
  }

  static int End(void* context, int code) {
    auto& run = *static_cast<HostRun*>(context);
    const int exit_code = run.tally_.ExitCode(code, run.options_.exit_codes);
    if (run.options_.json) run.json_.Close(exit_code);
    run.notes_.Close();
    return exit_code;
  }

  const CommandLine line_;
  // Its filter names what it leaves out on standard error, made below.
  const CoreInvocation invocation_{line_, &diagnostics_};
  FilesDecorator decorate_files_;
  HostOptions options_;
  BackupStore* backup_;
  PosixMachine machine_;
  containers::MemberChainNote chains_;
  containers::HostExaminer examiner_{machine_.files, {}, &chains_};
  std::unique_ptr<containers::ExamineAhead> ahead_;
  std::unique_ptr<containers::AheadExaminer> ahead_examiner_;
  StandardErrorSink diagnostics_{2, &machine_.console};
  ScreenReporter screen_;
  ConsoleLines lines_;
  JsonReporter json_;
  RunNotes notes_;
  ScanTally tally_;
};

int Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitOutputLost;
}

}  // namespace

int Velkscan(int argc, char** argv, FilesDecorator decorate_files) {
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandAction::kVersion:
      return Print(std::string("Velkscan ") + kProgramVersion + "\n");
    case CommandAction::kHelp:
      return Print(HelpText());
    case CommandAction::kRefuse:
      std::fprintf(stderr, "%s\n", line.error.c_str());
      return kExitUsageError;
    case CommandAction::kRestore:
      return RunRestore(line.options.restore_dir, line.paths);
    case CommandAction::kRun:
      break;
  }
  static std::unique_ptr<BackupStore> backup;
  if (!line.options.backup_dir.empty()) {
    std::string error;
    std::optional<BackupStore> opened = BackupStore::Open(
        line.options.backup_dir, line.paths, line.options.move, error);
    if (!opened) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return kExitUsageError;
    }
    backup = std::make_unique<BackupStore>(std::move(*opened));
  }
  // The program ends through its exit procedures, never by returning, so
  // what it runs on lives to the end.
  static HostRun run(argc, argv, line, backup.get(), decorate_files);
  run.Run();
}

}  // namespace velk::posix
