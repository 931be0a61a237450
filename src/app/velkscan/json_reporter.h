// The record stream of --json: newline-delimited JSON on standard output
// instead of the screen, one record per line, for programs to read. The
// records and every field are documented in docs/velkscan-json.schema.json
// (schema version 1; later versions only add fields and records).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/console/reporter.h"
#include "core/platform/platform.h"
#include "host/containers/member_chain.h"
#include "host/posix/posix_backup.h"

namespace velk::posix {

inline constexpr int kJsonSchemaVersion = 1;

// What the first record tells of the run: the host knows it before the
// program starts.
struct JsonStart {
  std::vector<std::string> paths;  // as typed, in order; none: usage
  ScanOptions options;             // as the scan will use them
  bool exit_codes = false;         // --exit-code
  bool archives = false;           // --archives
  // --shard=K/N[/D]; a count of 0: no shard named; a depth of 0: none.
  std::uint32_t shard_index = 0, shard_count = 0, shard_depth = 0;
};

class JsonReporter final : public Reporter {
 public:
  // Records go to `records`, one line each; the lines that the screen
  // writes beside it (standard error) go to `diagnostics` as ever.
  JsonReporter(LineSink& records, LineSink* diagnostics, JsonStart start);

  // Where the look inside containers notes the chain of each member it
  // reports: its records then carry the links ("members"). None: no
  // record has them.
  void UseMemberChains(containers::MemberChainNote* chains) {
    chains_ = chains;
  }

  // Where the backups of the run are noted: a detection whose file was
  // backed up (or moved) then names its backup.
  void UseBackupNotes(BackupStore* backups) { backups_ = backups; }

  // The closing record, with the exit code the program ends with; once.
  void Close(int exit_code);

  void Banner() override;
  void Usage() override;
  void ProcessorTooOld() override;
  void DosTooOld() override;
  void ResidentVariant(std::uint16_t variant_length) override;
  void GenericTestBegins() override {}
  void GenericTestResult(const ShortText& result) override;
  void MemoryCheckPassed(const PathText& typed_root) override;
  void BadPath(const PathText& root) override;
  void ScanBegins(const PathText& root, const ScanOptions& options) override;
  void Progress(const PathText&) override {}
  void Detection(const PathText& path, const Verdict& verdict) override;
  void NotExamined(const PathText& path, NotExaminedReason reason) override;
  void WalkStopped() override { stopped_ = true; }
  void ScanEnds(const ScanCounters& counters) override;
  void OutOfHandles(const PathText& directory) override;
  void RunError(std::uint16_t code, FarPointer address) override;
  void Interrupted() override;

 private:
  struct Record;
  void Write(const Record& record);
  void Start();
  void Memory(bool passed, std::uint16_t resident_variant);
  void Fatal(const char* error, const PathText* path);
  void PutMembers(Record& record, const PathText& path);
  void PutChanges(Record& record, const Verdict& verdict);

  LineSink& records_;
  LineSink* diagnostics_;
  JsonStart start_;
  containers::MemberChainNote* chains_ = nullptr;
  BackupStore* backups_ = nullptr;
  bool started_ = false;
  bool closed_ = false;
  std::optional<ShortText> generic_test_;  // its result, until reported
  bool memory_reported_ = false;
  PathText last_path_;  // of the last detection, for its layer number
  int last_layer_ = 0;
  bool last_removed_ = false;
  std::optional<ScanCounters> totals_;
  bool stopped_ = false;
};

}  // namespace velk::posix
