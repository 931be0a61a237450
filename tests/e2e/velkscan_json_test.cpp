// The record stream of the real velkscan binary with --json, parsed record
// by record: a tree with every kind of result, hostile names that come
// back exactly through the base64 field, the ends of a run that does not
// scan, and every field checked against docs/velkscan-json.schema.json.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/golden.h"
#include "support/output_text.h"
#include "support/process_runner.h"
#include "support/syscall_stop.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace samples = velk::samples;
using Json = nlohmann::json;

std::string FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t value = kAlphabet.find(c);
    EXPECT_NE(value, std::string::npos) << text;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

// Whether every key of a record (and of the objects in it) is documented
// in the schema, with the required ones present; the problems found.
class Schema {
 public:
  Schema() {
    std::ifstream in(std::string(VELK_SOURCE_DIR) +
                     "/docs/velkscan-json.schema.json");
    schema_ = Json::parse(in);
  }

  std::vector<std::string> Problems(const Json& record) const {
    std::vector<std::string> problems;
    const auto defs = schema_["$defs"];
    if (!record.contains("type") || !defs.contains(record["type"])) {
      return {"no record type " + record.dump()};
    }
    Check(record, defs[record["type"].get<std::string>()],
          record["type"].get<std::string>(), problems);
    return problems;
  }

 private:
  const Json& Resolve(const Json& node) const {
    if (!node.contains("$ref")) return node;
    const std::string ref = node["$ref"];  // "#/$defs/name"
    return schema_["$defs"][ref.substr(ref.rfind('/') + 1)];
  }

  // The object schema of `node` (itself, a $ref, or a oneOf member).
  const Json* ObjectSchema(const Json& node) const {
    const Json& resolved = Resolve(node);
    if (resolved.contains("properties")) return &resolved;
    if (resolved.contains("oneOf")) {
      for (const Json& option : resolved["oneOf"]) {
        if (const Json* found = ObjectSchema(option)) return found;
      }
    }
    return nullptr;
  }

  void Check(const Json& value, const Json& node, const std::string& where,
             std::vector<std::string>& problems) const {
    if (value.is_array()) {
      const Json& resolved = Resolve(node);
      for (const Json& item : value) {
        Check(item, resolved.value("items", Json::object()), where + "[]",
              problems);
      }
      return;
    }
    if (!value.is_object()) return;
    const Json* object = ObjectSchema(node);
    if (object == nullptr) {
      problems.push_back(where + ": an object the schema does not describe");
      return;
    }
    for (const auto& [key, item] : value.items()) {
      if (!(*object)["properties"].contains(key)) {
        problems.push_back(where + "." + key + ": not in the schema");
        continue;
      }
      Check(item, (*object)["properties"][key], where + "." + key, problems);
    }
    for (const Json& key : object->value("required", Json::array())) {
      if (!value.contains(key)) {
        problems.push_back(where + "." + key.get<std::string>() + ": missing");
      }
    }
  }

  Json schema_;
};

// An entry of the tree: its name below the root (any bytes) and its
// sample kind.
struct Entry {
  std::string path;
  std::string kind;
};

// Every kind of result: clean, each repair outcome, two layers, an
// unknown inner layer, a failed repair (a program without the MZ mark),
// and names with control characters, a newline, bytes that are not UTF-8
// and UTF-8 beyond ASCII.
const std::vector<Entry> kTree = {
    {"CLEAN.EXE", "clean-mz"},
    {"README.TXT", "text"},
    {"SETUP.EXE", "velkor-438"},
    {"GAMES/TWICE.EXE", "velkor-666-434"},
    {"GAMES/MIXED.EXE", "velkor-500-438"},
    {"TOOLS/PKUNZIP.EXE", "velkor-500"},
    {"TOOLS/FORMAT.COM", "com-velkor-438"},
    {"ODD/\x1b[2J\x07.EXE", "velkor-438"},
    {"ODD/TWO\nLINES.EXE", "velkor-434"},
    {"ODD/\xff\xfe\x80.EXE", "velkor-666"},
    {"ODD/GR\xc3\x9cN.EXE", "velkor-511"},
};

samples::Bytes BytesOf(const Entry& entry) {
  if (entry.kind == "text") return {'t', 'e', 'x', 't'};
  return samples::Build(*samples::ParseKind(entry.kind, 2000));
}

class JsonRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Entry& entry : kTree) {
      const fs::path path = root_ / entry.path;
      fs::create_directories(path.parent_path());
      const samples::Bytes bytes = BytesOf(entry);
      ASSERT_TRUE(testing::WriteFileBytes(path, bytes)) << path;
      bytes_ += static_cast<std::int64_t>(bytes.size());
    }
  }

  // 20,000 empty files in the directories MANY0 to MANY199.
  void PutManyFiles() {
    for (int d = 0; d < kManyDirectories; ++d) {
      const fs::path dir = root_ / ("MANY" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        ASSERT_TRUE(
            testing::WriteFileBytes(dir / ("F" + std::to_string(f)), {}));
      }
    }
  }
  static constexpr int kManyDirectories = 200;

  // The run's records, each line parsed and checked against the schema.
  std::vector<Json> Records(const test::RunResult& run) {
    std::vector<Json> records;
    for (std::string line : testing::SplitLines(run.output, "\n")) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;  // a key's echo on a terminal
      const Json record = Json::parse(line, nullptr, false);
      EXPECT_FALSE(record.is_discarded()) << line;
      for (const char c : line) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
      }
      for (const std::string& problem : schema_.Problems(record)) {
        ADD_FAILURE() << problem;
      }
      records.push_back(record);
    }
    return records;
  }

  test::RunResult Run(std::vector<std::string> args,
                      test::RunOptions options = {}) {
    args.insert(args.begin(), test::BuiltBinary("velkscan"));
    options.working_directory = temp_.Path();
    options.separate_error = !options.terminal;
    return test::RunProgram(args, options);
  }

  static std::vector<std::string> Types(const std::vector<Json>& records) {
    std::vector<std::string> types;
    for (const Json& r : records) types.push_back(r["type"]);
    return types;
  }

  testing::TempDir temp_;
  fs::path root_ = fs::path(temp_.Path()) / "tree";
  std::int64_t bytes_ = 0;
  Schema schema_;
};

const char* VerdictOfResult(const std::string& result) {
  if (result.ends_with(" removed!")) return "removed";
  if (result.ends_with(" unknown variant!")) return "unknown_variant";
  if (result.ends_with(" repair failed!")) return "repair_failed";
  return "found";
}

TEST_F(JsonRun, EveryKindOfResultRecordByRecord) {
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "-r" : "plain");
    const test::RunResult run =
        Run({"--json", root_.string(), repair ? "-r" : "--exit-code"});
    ASSERT_FALSE(run.timed_out);
    const std::vector<Json> records = Records(run);
    // Standard error names every repair that failed, and nothing else.
    std::string failed;
    for (const Json& r : records) {
      if (r["type"] == "detection" && r["verdict"] == "repair_failed") {
        failed += "velkscan: " + r["path"].get<std::string>() +
                  ": could not be repaired\n";
      }
    }
    EXPECT_EQ(run.error_output, failed);
    EXPECT_EQ(failed.empty(), !repair);
    ASSERT_GE(records.size(), 4u) << run.output;

    // The order of the stream.
    std::vector<std::string> types = Types(records);
    EXPECT_EQ(types.front(), "start");
    EXPECT_EQ(types[1], "memory");
    EXPECT_EQ(types[2], "scan");
    EXPECT_EQ(types.back(), "end");
    for (std::size_t i = 3; i + 1 < types.size(); ++i) {
      EXPECT_EQ(types[i], "detection");
    }

    EXPECT_EQ(records[0]["path_bytes"], records[2]["root_bytes"]);
    EXPECT_EQ(FromBase64(records[0]["path_bytes"]), root_.string());
    EXPECT_EQ(records[0]["options"], Json({{"repair", repair},
                                           {"delete", false},
                                           {"all_files", false},
                                           {"exit_code", !repair},
                                           {"archives", false}}));
    EXPECT_EQ(records[1], Json::parse(R"({"type":"memory","passed":true,
                "resident_variant":null,"variant_length":null,
                "generic_test":"-- OK! --"})"));

    // Each infected file's results, layer by layer, through the exact
    // bytes of its path.
    std::map<std::string, std::vector<std::string>> results;
    int removed = 0;
    for (const Json& r : records) {
      if (r["type"] != "detection") continue;
      const std::string path = FromBase64(r["path_bytes"]);
      std::vector<std::string>& of_file = results[path];
      of_file.push_back(r["result"]);
      EXPECT_EQ(r["layer"], of_file.size()) << r;
      EXPECT_EQ(r["verdict"], VerdictOfResult(r["result"])) << r;
      EXPECT_EQ(r["variant"],
                "Velkor." + std::to_string(r["variant_length"].get<int>()));
      if (r["verdict"] == "removed") ++removed;
    }
    std::map<std::string, std::vector<std::string>> expected;
    for (const Entry& entry : kTree) {
      if (entry.kind == "text") continue;
      const auto wanted = *samples::ParseKind(entry.kind, 2000);
      std::vector<std::string> lines =
          repair ? samples::ExpectedRemoval(wanted)
                 : std::vector<std::string>{samples::ExpectedDetection(wanted)};
      if (lines.empty() || lines[0].empty()) continue;
      expected[root_.string() + "/" + entry.path] = lines;
    }
    EXPECT_EQ(results, expected);

    // The text form is the path itself wherever it is UTF-8.
    for (const Json& r : records) {
      if (r["type"] != "detection") continue;
      const std::string bytes = FromBase64(r["path_bytes"]);
      if (bytes.find("\xff\xfe\x80") == std::string::npos) {
        EXPECT_EQ(r["path"], bytes);
      } else {
        EXPECT_NE(r["path"].get<std::string>().find("\xef\xbf\xbd"),
                  std::string::npos);
      }
    }

    int detections = 0;
    for (const auto& [path, lines] : results) {
      detections += static_cast<int>(lines.size());
    }
    const Json& end = records.back();
    EXPECT_EQ(end["totals"], Json({{"files_checked", kTree.size()},
                                   {"megabytes_scanned", 1},
                                   {"bytes_scanned", bytes_},
                                   {"infected", detections},
                                   {"cleaned", removed}}));
    EXPECT_EQ(end["stopped"], false);
    EXPECT_EQ(end["exit_code"], repair ? 0 : 1);
    EXPECT_EQ(run.exit_code, repair ? 0 : 1);
  }
}

// On a terminal too the stream is all: no colour, no progress line, no
// pop-up, and a key does not stop the walk.
TEST_F(JsonRun, OnATerminalNothingButRecordsAndNoKeyStop) {
  PutManyFiles();
  test::RunOptions options;
  options.terminal = true;
  options.environment = {{"TERM", "xterm"}};
  options.input = "\n";  // typed ahead: it waits through the whole walk
  const test::RunResult run = Run({root_.string(), "--json"}, options);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  const std::vector<Json> records = Records(run);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["stopped"], false);
  EXPECT_EQ(records.back()["totals"]["files_checked"], kTree.size() + 20000);
}

// Ctrl-C: the record of the interruption, then the closing record with
// the exit code 255. The walk is held as it enters the hundredth of the
// MANY directories, half of the tree behind it, and gets the terminal's
// SIGINT there.
TEST_F(JsonRun, AnInterruptionIsTheLastRecordBeforeTheEnd) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace the program";
  PutManyFiles();
  test::StopRule rule;
  rule.syscall = SYS_openat;
  rule.match = [](const test::SyscallEntry& e) {
    return (e.args[2] & O_DIRECTORY) != 0 && e.Text(1).starts_with("MANY");
  };
  rule.occurrence = kManyDirectories / 2;
  rule.action = test::StopAction::kSignal;
  rule.signal = SIGINT;
  test::StopOptions options;
  options.terminal = true;
  options.working_directory = temp_.Path();
  options.timeout = std::chrono::seconds{60};
  const test::StoppedRun stopped = test::RunStopped(
      {test::BuiltBinary("velkscan"), root_.string(), "--json"}, rule, options);
  ASSERT_FALSE(stopped.timed_out);
  ASSERT_TRUE(stopped.stopped) << stopped.output;
  EXPECT_EQ(stopped.exit_code, 255);
  test::RunResult run;
  run.output = stopped.output;
  const std::vector<Json> records = Records(run);
  ASSERT_GE(records.size(), 2u) << run.output;
  EXPECT_EQ(records[records.size() - 2],
            Json::parse(R"({"type":"fatal","error":"interrupted"})"));
  EXPECT_EQ(records.back(), Json::parse(R"({"type":"end","totals":null,
              "stopped":false,"exit_code":255})"));
}

// An entry not examined: a record of its own, and its line on standard
// error as ever. A path past the limit is held with the middle of its
// directory left out, its name whole.
TEST_F(JsonRun, AnEntryNotExamined) {
  const std::string name = std::string(150, 'x') + ".EXE";
  testing::MakeDeepFile(root_.string(), 3990, name);
  const test::RunResult run = Run({"--json", root_.string(), "--exit-code"});
  EXPECT_EQ(run.exit_code, 1);  // the tree's infections
  EXPECT_TRUE(
      run.error_output.ends_with(name + ": path too long, not examined\n"))
      << run.error_output;
  int seen = 0;
  for (const Json& r : Records(run)) {
    if (r["type"] != "not_examined") continue;
    ++seen;
    EXPECT_EQ(r["reason"], "path_too_long");
    EXPECT_EQ(r["message"], "path too long, not examined");
    const std::string bytes = FromBase64(r["path_bytes"]);
    EXPECT_TRUE(bytes.starts_with(root_.string())) << bytes;
    EXPECT_TRUE(bytes.ends_with("/" + name)) << bytes;
    EXPECT_EQ(r["path"], bytes);
  }
  EXPECT_EQ(seen, 1);
}

// --archives: a member found by its chain, and the option in the start
// record. With -r a member of a ZIP is repaired as a file is; one of a 7z
// archive, which is never rewritten, is left, with the reason.
TEST_F(JsonRun, AMemberOfAnArchive) {
  const struct {
    const char* format;
    const char* name;
    const char* verdict;  // with -r
    const char* result;
    const char* reason;  // none: no unchanged_reason
    bool repairable;     // without -r
  } cases[] = {
      {"zip", "GAMES.ZIP", "removed", "Velkor.438 removed!", nullptr, true},
      {"7z", "GAMES.7Z", "in_container", "Velkor.438 nothing changed!",
       "not_rewritten", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string archive = (root_ / c.name).string();
    for (const bool repair : {false, true}) {
      SCOPED_TRACE(repair);
      const auto made = test::RunProgram(
          {test::BuiltBinary("tools/velkscan-samples/velkscan-samples"),
           "container", c.format, archive, "GAMES/PACMAN.EXE=velkor-438"});
      ASSERT_EQ(made.exit_code, 0) << made.output;
      const std::vector<Json> records = Records(
          Run({"--json", root_.string(), "--archives", repair ? "-r" : "-a"}));
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records[0]["options"]["archives"], true);
      int members = 0;
      for (const Json& r : records) {
        if (r["type"] != "detection" ||
            FromBase64(r["path_bytes"]) != archive + "!GAMES/PACMAN.EXE") {
          continue;
        }
        ++members;
        EXPECT_EQ(r["verdict"], repair ? c.verdict : "found");
        EXPECT_EQ(r["result"], repair ? c.result : "Velkor.438");
        if (!repair) {
          EXPECT_EQ(r["repairable"], c.repairable);
        }
        if (repair && c.reason != nullptr) {
          EXPECT_EQ(r["unchanged_reason"], c.reason);
          EXPECT_EQ(r["unchanged_message"],
                    "this kind of container is not rewritten");
        } else {
          EXPECT_FALSE(r.contains("unchanged_reason")) << r.dump();
        }
      }
      EXPECT_EQ(members, 1);
    }
    std::filesystem::remove(archive);
  }
}

// The links of a member record ("members"), each as its text and its
// bytes; empty when the record has none.
std::vector<std::string> LinksOf(const Json& record) {
  std::vector<std::string> links;
  if (!record.contains("members")) return links;
  for (const Json& link : record["members"]) {
    const std::string bytes = FromBase64(link["path_bytes"]);
    EXPECT_EQ(link["path"], bytes);  // every link here is UTF-8
    links.push_back(bytes);
  }
  return links;
}

// A file of the tree named like a member, beside the container of that
// member, gives one path twice: only the member's record has its links.
// Names beyond ASCII in ZIP (marked as UTF-8) and 7z (UTF-16), and a
// member of a member, come link by link.
TEST_F(JsonRun, MembersCarryTheirChainLinkByLink) {
  const std::string samples =
      test::BuiltBinary("tools/velkscan-samples/velkscan-samples");
  const fs::path dir = root_ / "ARC";
  fs::create_directories(dir);
  const std::string floppy = temp_ / "F.IMA";
  const std::vector<std::vector<std::string>> makes = {
      {"file", "velkor-438", (dir / "A.ZIP!B.EXE").string()},
      {"container", "zip", (dir / "A.ZIP").string(), "B.EXE=velkor-438"},
      {"container", "zip", (dir / "U.ZIP").string(),
       "CAF\xc3\x89.EXE=velkor-511"},
      {"container", "7z", (dir / "U.7Z").string(),
       "\xe6\x97\xa5\xe6\x9c\xac.EXE=velkor-666"},
      {"container", "floppy", floppy, "GAMES/PAC.EXE=velkor-434"},
      {"container", "zip", (dir / "N.ZIP").string(), "DISK.IMA=@" + floppy},
  };
  for (std::vector<std::string> make : makes) {
    make.insert(make.begin(), samples);
    const auto made = test::RunProgram(make);
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }
  const std::vector<Json> records =
      Records(Run({"--json", dir.string(), "--archives"}));
  std::map<std::string, std::vector<const Json*>> by_path;
  for (const Json& r : records) {
    if (r["type"] == "detection") {
      by_path[FromBase64(r["path_bytes"])].push_back(&r);
    }
  }
  const std::string d = dir.string() + "/";
  const auto& twins = by_path[d + "A.ZIP!B.EXE"];
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_NE(twins[0]->dump(), twins[1]->dump());
  std::vector<std::vector<std::string>> twin_links = {LinksOf(*twins[0]),
                                                      LinksOf(*twins[1])};
  std::sort(twin_links.begin(), twin_links.end());
  EXPECT_EQ(twin_links, (std::vector<std::vector<std::string>>{
                            {}, {d + "A.ZIP", "B.EXE"}}));

  const struct {
    std::string chain;
    std::vector<std::string> links;
  } members[] = {
      {d + "U.ZIP!CAF\xc3\x89.EXE", {d + "U.ZIP", "CAF\xc3\x89.EXE"}},
      {d + "U.7Z!\xe6\x97\xa5\xe6\x9c\xac.EXE",
       {d + "U.7Z", "\xe6\x97\xa5\xe6\x9c\xac.EXE"}},
      {d + "N.ZIP!DISK.IMA!GAMES/PAC.EXE",
       {d + "N.ZIP", "DISK.IMA", "GAMES/PAC.EXE"}},
  };
  for (const auto& m : members) {
    SCOPED_TRACE(m.chain);
    ASSERT_EQ(by_path[m.chain].size(), 1u);
    EXPECT_EQ(LinksOf(*by_path[m.chain][0]), m.links);
  }
}

TEST_F(JsonRun, RunsThatScanNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> types;
    int exit_code;
  };
  const Case cases[] = {
      {"usage", {"--json"}, {"start", "usage", "end"}, 0},
      {"help", {"--json", "-?"}, {"start", "usage", "end"}, 0},
      {"invalid path",
       {"--json", "/nonexistent/\x1b[2J"},
       {"start", "memory", "fatal", "end"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::RunResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::vector<Json> records = Records(run);
    EXPECT_EQ(Types(records), c.types) << run.output;
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["totals"], nullptr);
    EXPECT_EQ(records.back()["exit_code"], c.exit_code);
  }
  const std::vector<Json> fatal = Records(Run({"--json", "/nonexistent/x"}));
  ASSERT_EQ(fatal.size(), 4u);
  EXPECT_EQ(fatal[2], Json::parse(R"({"type":"fatal","error":"invalid_path",
              "path":"/nonexistent/x","path_bytes":"L25vbmV4aXN0ZW50L3g="})"));
  EXPECT_EQ(Records(Run({"--json"}))[0]["path"], nullptr);
}

// A file as the scan path: the scan record holds its directory.
TEST_F(JsonRun, ASingleFile) {
  const std::vector<Json> records =
      Records(Run({"--json", (root_ / "SETUP.EXE").string(), "--exit-code"}));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(FromBase64(records[2]["root_bytes"]), root_.string());
  EXPECT_EQ(FromBase64(records[3]["path_bytes"]),
            (root_ / "SETUP.EXE").string());
  EXPECT_EQ(records[4]["totals"]["files_checked"], 1);
  EXPECT_EQ(records[4]["exit_code"], 1);
}

// Several paths: the start record lists them, each gets its scan record
// or, when it cannot be entered, a path_error record; the end record
// totals the run.
TEST_F(JsonRun, SeveralPaths) {
  const std::string games = (root_ / "GAMES").string();
  const std::string tools = (root_ / "TOOLS").string();
  const test::RunResult run =
      Run({"--json", games, "/nonexistent/x", tools, "--exit-code"});
  EXPECT_EQ(run.exit_code, 3);
  const std::vector<Json> records = Records(run);
  EXPECT_EQ(Types(records),
            (std::vector<std::string>{"start", "memory", "scan", "detection",
                                      "detection", "path_error", "scan",
                                      "detection", "detection", "end"}))
      << run.output;
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[0]["path"], games);
  EXPECT_EQ(records[0]["paths"], Json({games, "/nonexistent/x", tools}));
  EXPECT_EQ(FromBase64(records[0]["paths_bytes"][2]), tools);
  EXPECT_EQ(records[2]["root"], games);
  EXPECT_EQ(records[5], Json::parse(R"({"type":"path_error",
              "error":"invalid_path","path":"/nonexistent/x",
              "path_bytes":"L25vbmV4aXN0ZW50L3g="})"));
  EXPECT_EQ(records[6]["root"], tools);
  EXPECT_EQ(records[9]["totals"]["files_checked"], 4);
  EXPECT_EQ(records[9]["totals"]["infected"], 4);
  EXPECT_EQ(records[9]["exit_code"], 3);
  // One path: no list, as before.
  EXPECT_FALSE(Records(Run({"--json", games}))[0].contains("paths"));
}

}  // namespace
}  // namespace velk
