// The record stream of --json, written with nlohmann::json: every text
// is escaped by the library, the output is ASCII (so no byte of a name
// can reach a terminal as it is), and a path goes out twice: as text
// (bytes that are not UTF-8 become U+FFFD) and as its exact bytes in
// base64.
#include "app/velkscan/json_reporter.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/console/result_texts.h"
#include "core/platform/diagnostic_line.h"
#include "core/platform/version.h"
#include "host/posix/base64.h"

namespace velk::posix {

using Json = nlohmann::ordered_json;

struct JsonReporter::Record {
  Json json;
};

namespace {

std::string_view ViewOf(std::span<const char> bytes) {
  return {bytes.data(), bytes.size()};
}

// A text of the program's own ("-- OK! --", "Velkor.438 removed!").
std::string TextOf(const ShortText& text) {
  return std::string(ViewOf(text.Bytes()));
}

// `key` and `key`_bytes: the path as text and as its exact bytes.
void PutPath(Json& json, const std::string& key, std::span<const char> bytes) {
  json[key] = std::string(ViewOf(bytes));
  json[key + "_bytes"] = Base64(bytes);
}

void PutPath(Json& json, const std::string& key, const PathText& path) {
  PutPath(json, key, path.Bytes());
}

Json OptionsOf(const ScanOptions& options) {
  Json json;
  json["repair"] = options.Remove;
  json["delete"] = options.Delete;
  json["all_files"] = options.AllFiles;
  return json;
}

const char* VerdictOf(Outcome outcome);

// Why a change asked of a member inside a container was not made.
const char* NoteCode(MemberNote note) {
  switch (note) {
    case MemberNote::kNone:
      break;
    case MemberNote::kNotRewritten:
      return "not_rewritten";
    case MemberNote::kTooLarge:
      return "too_large";
    case MemberNote::kHardLinked:
      return "hard_linked";
    case MemberNote::kPrefixNotKept:
      return "prefix_not_kept";
    case MemberNote::kEncrypted:
      return "encrypted";
    case MemberNote::kRefused:
      return "refused";
    case MemberNote::kChanged:
      return "changed";
    case MemberNote::kWriteFailed:
      return "write_failed";
  }
  return "none";
}

// What an erase came to is the verdict of a layer that was not removed
// (a removed layer stays "removed", so that the records of removals add
// up to the cleaned total; its result says " delete failed!").
const char* VerdictOf(const Verdict& verdict) {
  if (verdict.outcome != Outcome::kRemoved) {
    if (verdict.erasure == Erasure::kFailed) return "erase_failed";
    if (verdict.erasure == Erasure::kErased ||
        verdict.erasure == Erasure::kByName) {
      return "erased";
    }
  }
  return VerdictOf(verdict.outcome);
}

const char* VerdictOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFound:
      return "found";
    case Outcome::kRemoved:
      return "removed";
    case Outcome::kUnknownVariant:
      return "unknown_variant";
    case Outcome::kRepairFailed:
      return "repair_failed";
    case Outcome::kInContainer:
      return "in_container";
    case Outcome::kClean:
      return "clean";
    case Outcome::kNotExamined:
      return "not_examined";
    case Outcome::kNoMemory:
      return "no_memory";
  }
  return "unknown";
}

const char* ReasonOf(NotExaminedReason reason) {
  switch (reason) {
    case NotExaminedReason::kUnreadable:
      return "unreadable";
    case NotExaminedReason::kVanished:
      return "vanished";
    case NotExaminedReason::kPathTooLong:
      return "path_too_long";
    case NotExaminedReason::kLocked:
      return "locked";
    case NotExaminedReason::kSymbolicLink:
      return "symbolic_link";
    case NotExaminedReason::kNoReader:
      return "no_reader";
    case NotExaminedReason::kNoLibrary:
      return "no_library";
    case NotExaminedReason::kUndecodable:
      return "undecodable";
    case NotExaminedReason::kEncrypted:
      return "encrypted";
    case NotExaminedReason::kDamaged:
      return "damaged";
    case NotExaminedReason::kTooDeep:
      return "too_deep";
    case NotExaminedReason::kTooLarge:
      return "too_large";
    case NotExaminedReason::kTooMany:
      return "too_many";
    case NotExaminedReason::kInflatesTooFar:
      return "inflates_too_far";
    case NotExaminedReason::kRepairLeftover:
      return "repair_leftover";
    case NotExaminedReason::kRepairLeftoverCleared:
      return "repair_leftover_cleared";
  }
  return "unknown";
}

std::string HexWord(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
  return text;
}

}  // namespace

JsonReporter::JsonReporter(LineSink& records, LineSink* diagnostics,
                           JsonStart start)
    : records_(records), diagnostics_(diagnostics), start_(std::move(start)) {}

// Every record, the first one included, goes through here: the first
// record comes first whatever event opens the stream, and nothing comes
// after the closing one.
void JsonReporter::Write(const Record& record) {
  if (closed_) return;
  if (!started_) Start();
  const std::string line =
      record.json.dump(-1, ' ', true, Json::error_handler_t::replace);
  records_.WriteLine(std::span<const char>(line.data(), line.size()));
}

void JsonReporter::Start() {
  started_ = true;
  Record record;
  Json& json = record.json;
  json["type"] = "start";
  json["schema"] = kJsonSchemaVersion;
  json["program"] = "Velkscan";
  json["version"] = kProgramVersion;
  if (!start_.paths.empty()) {
    const std::string& first = start_.paths.front();
    PutPath(json, "path", std::span<const char>(first.data(), first.size()));
  } else {
    json["path"] = nullptr;
    json["path_bytes"] = nullptr;
  }
  // Every path, the first one too; "path" stays for readers of one.
  if (start_.paths.size() > 1) {
    Json paths = Json::array();
    Json paths_bytes = Json::array();
    for (const std::string& path : start_.paths) {
      paths.push_back(path);
      paths_bytes.push_back(
          Base64(std::span<const char>(path.data(), path.size())));
    }
    json["paths"] = paths;
    json["paths_bytes"] = paths_bytes;
  }
  json["options"] = OptionsOf(start_.options);
  json["options"]["exit_code"] = start_.exit_codes;
  json["options"]["archives"] = start_.archives;
  if (start_.shard_count != 0) {
    json["shard"] = {{"index", start_.shard_index},
                     {"count", start_.shard_count},
                     {"hash", "fnv1a64"}};
    if (start_.shard_depth != 0) json["shard"]["depth"] = start_.shard_depth;
  }
  Write(record);
}

void JsonReporter::Banner() {
  if (!started_) Start();
}

void JsonReporter::Usage() {
  Record record;
  record.json["type"] = "usage";
  Write(record);
}

void JsonReporter::Fatal(const char* error, const PathText* path) {
  Record record;
  record.json["type"] = "fatal";
  record.json["error"] = error;
  if (path != nullptr) PutPath(record.json, "path", *path);
  Write(record);
}

void JsonReporter::ProcessorTooOld() { Fatal("processor_too_old", nullptr); }

void JsonReporter::DosTooOld() { Fatal("dos_too_old", nullptr); }

// The memory check's one record: passed, or the resident variant that
// answered, or the generic test's result that failed it.
void JsonReporter::Memory(bool passed, std::uint16_t resident_variant) {
  memory_reported_ = true;
  Record record;
  Json& json = record.json;
  json["type"] = "memory";
  json["passed"] = passed;
  if (resident_variant != 0) {
    json["resident_variant"] = TextOf(VariantName(resident_variant));
    json["variant_length"] = resident_variant;
  } else {
    json["resident_variant"] = nullptr;
    json["variant_length"] = nullptr;
  }
  if (generic_test_) {
    json["generic_test"] = TextOf(*generic_test_);
  } else {
    json["generic_test"] = nullptr;
  }
  Write(record);
}

void JsonReporter::ResidentVariant(std::uint16_t variant_length) {
  Memory(false, variant_length);
}

void JsonReporter::GenericTestResult(const ShortText& result) {
  generic_test_ = result;
}

void JsonReporter::MemoryCheckPassed(const PathText&) { Memory(true, 0); }

// The one path of a run ends it; one of several is passed over, and the
// others are scanned.
void JsonReporter::BadPath(const PathText& root) {
  if (start_.paths.size() <= 1) {
    Fatal("invalid_path", &root);
    return;
  }
  Record record;
  record.json["type"] = "path_error";
  record.json["error"] = "invalid_path";
  PutPath(record.json, "path", root);
  Write(record);
}

void JsonReporter::ScanBegins(const PathText& root,
                              const ScanOptions& options) {
  Record record;
  Json& json = record.json;
  json["type"] = "scan";
  // The host's root "/" is held as the empty text.
  PutPath(json, "root", root.Empty() ? PathText("/") : root);
  json["options"] = OptionsOf(options);
  Write(record);
}

// A file infected several times is reported once per layer, one event
// after the other while each check removes one: the layer is the count.
void JsonReporter::Detection(const PathText& path, const Verdict& verdict) {
  const bool next_layer = last_removed_ && path == last_path_;
  last_layer_ = next_layer ? last_layer_ + 1 : 1;
  last_path_ = path;
  last_removed_ = verdict.outcome == Outcome::kRemoved;

  Record record;
  Json& json = record.json;
  json["type"] = "detection";
  PutPath(json, "path", path);
  PutMembers(record, path);
  json["variant"] = TextOf(VariantName(verdict.VariantLength));
  json["variant_length"] = verdict.VariantLength;
  json["verdict"] = VerdictOf(verdict);
  json["layer"] = last_layer_;
  json["result"] = TextOf(DetectionText(verdict));
  PutChanges(record, verdict);
  Write(record);
  if (diagnostics_ != nullptr) {
    WriteDetectionDiagnostics(*diagnostics_, path, verdict);
  }
}

// What the run did to the file beside the verdict: whether -r could
// repair it (a plain scan), the erase (also of a repaired file) or the
// move, and the backup that was made first.
void JsonReporter::PutChanges(Record& record, const Verdict& verdict) {
  Json& json = record.json;
  if (!start_.options.Remove) {
    json["repairable"] =
        verdict.repairable && verdict.outcome != Outcome::kInContainer;
  }
  std::optional<BackupNote> note;
  if (backups_ != nullptr) note = backups_->TakeNote();
  if (verdict.erasure != Erasure::kNotAsked) {
    const bool gone = verdict.erasure == Erasure::kErased ||
                      verdict.erasure == Erasure::kByName;
    const bool moved = gone && note && note->moved;
    json["erased"] = gone && !moved;
    json["erase_failed"] = verdict.erasure == Erasure::kFailed;
    json["moved"] = moved;
  }
  if (note) json["backup"] = note->backup;
  if (verdict.note != MemberNote::kNone) {
    json["unchanged_reason"] = NoteCode(verdict.note);
    json["unchanged_message"] = MemberNoteText(verdict.note);
  }
}

// A member's chain, link by link: the container's path as the walk names
// it, then each member's path inside its container. Only the links tell
// a member ("A.ZIP", "B.EXE") from a file of the tree named "A.ZIP!B.EXE".
void JsonReporter::PutMembers(Record& record, const PathText& path) {
  if (chains_ == nullptr) return;
  const auto links = chains_->Take(path);
  if (!links) return;
  Json members = Json::array();
  for (const containers::MemberLink& link : *links) {
    Json one;
    PutPath(one, "path",
            std::span<const char>(link.path.data(), link.path.size()));
    // DOS 8.3 names read as code page 437: UTF-8 already.
    if (!link.short_path.empty()) one["short_name"] = link.short_path;
    members.push_back(std::move(one));
  }
  record.json["members"] = std::move(members);
}

void JsonReporter::NotExamined(const PathText& path, NotExaminedReason reason) {
  if (diagnostics_ != nullptr) {
    WriteDiagnostic(*diagnostics_, path, NotExaminedText(reason));
  }
  Record record;
  Json& json = record.json;
  json["type"] = "not_examined";
  PutPath(json, "path", path);
  PutMembers(record, path);
  json["reason"] = ReasonOf(reason);
  json["message"] = NotExaminedText(reason);
  Write(record);
}

void JsonReporter::ScanEnds(const ScanCounters& counters) {
  totals_ = counters;
}

void JsonReporter::OutOfHandles(const PathText& directory) {
  Fatal("too_many_open_files", &directory);
}

void JsonReporter::RunError(std::uint16_t code, FarPointer address) {
  Record record;
  Json& json = record.json;
  json["type"] = "fatal";
  json["error"] = "run_error";
  json["code"] = code;
  json["address"] = HexWord(address.segment) + ":" + HexWord(address.offset);
  Write(record);
}

void JsonReporter::Interrupted() { Fatal("interrupted", nullptr); }

void JsonReporter::Close(int exit_code) {
  if (closed_) return;
  // A generic test that failed ends the program without another event.
  if (generic_test_ && !memory_reported_) Memory(false, 0);
  Record record;
  Json& json = record.json;
  json["type"] = "end";
  if (totals_) {
    Json totals;
    totals["files_checked"] = totals_->FilesChecked;
    totals["megabytes_scanned"] = MegabyteFigure(totals_->BytesScanned);
    totals["bytes_scanned"] = totals_->BytesScanned;
    totals["infected"] = totals_->Infected;
    totals["cleaned"] = totals_->Cleaned;
    json["totals"] = totals;
  } else {
    json["totals"] = nullptr;
  }
  json["stopped"] = stopped_;
  json["exit_code"] = exit_code;
  Write(record);
  closed_ = true;
}

}  // namespace velk::posix
