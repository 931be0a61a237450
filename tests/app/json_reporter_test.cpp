// The record stream of --json, event by event, and the base64 of its
// exact path bytes. The stream of the real program on real trees is
// tested in tests/e2e/velkscan_json_test.cpp.
#include "app/velkscan/json_reporter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "host/posix/base64.h"

namespace velk::posix {
namespace {

using Json = nlohmann::json;

std::string Base64Of(const std::string& text) {
  return Base64(std::span<const char>(text.data(), text.size()));
}

// RFC 4648, section 10, and bytes of every value.
TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Of(bytes), text) << text;
  }
}

class JsonStream : public ::testing::Test {
 protected:
  // The records written so far, each parsed.
  std::vector<Json> Records() const {
    std::vector<Json> records;
    for (const std::string& line : lines_.lines) {
      records.push_back(Json::parse(line));
    }
    return records;
  }

  fake::RecordedLines lines_;
  fake::RecordedLines diagnostics_;
  JsonReporter json_{lines_, &diagnostics_,
                     JsonStart{{"GAMES"}, {true, false, false}, true}};
};

// Whatever event comes first, the first record is the start record; the
// closing record is the last, written once.
TEST_F(JsonStream, OpensWithTheStartRecordAndClosesOnce) {
  json_.BadPath(PathText("GAMES"));
  json_.Close(3);
  json_.Close(0);
  json_.Interrupted();
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0],
            Json::parse(R"({"type":"start","schema":1,"program":"Velkscan",
              "version":"1.21","path":"GAMES","path_bytes":"R0FNRVM=",
              "options":{"repair":true,"delete":false,"all_files":false,
                         "exit_code":true,"archives":false}})"));
  EXPECT_EQ(records[1], Json::parse(R"({"type":"fatal","error":"invalid_path",
              "path":"GAMES","path_bytes":"R0FNRVM="})"));
  EXPECT_EQ(records[2], Json::parse(R"({"type":"end","totals":null,
              "stopped":false,"exit_code":3})"));
}

// A failed generic test ends the program without another event: the
// memory record is written before the closing one.
TEST_F(JsonStream, AFailedGenericTestIsReportedAtTheEnd) {
  json_.Banner();
  json_.GenericTestBegins();
  json_.GenericTestResult(ShortText("Type: Companion Virus"));
  json_.Close(4);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], Json::parse(R"({"type":"memory","passed":false,
              "resident_variant":null,"variant_length":null,
              "generic_test":"Type: Companion Virus"})"));
  EXPECT_EQ(records[2]["exit_code"], 4);
}

TEST_F(JsonStream, AResidentVariantFailsTheMemoryCheck) {
  json_.ResidentVariant(666);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], Json::parse(R"({"type":"memory","passed":false,
              "resident_variant":"Velkor.666","variant_length":666,
              "generic_test":null})"));
}

// Layers count up while each detection of the same path was a removal.
TEST_F(JsonStream, LayersCountTheRemovalsOfOneFile) {
  const PathText a("/t/A.EXE");
  const PathText b("/t/B.EXE");
  json_.Detection(a, {Outcome::kRemoved, 666});
  json_.Detection(a, {Outcome::kRemoved, 434});
  json_.Detection(a, {Outcome::kUnknownVariant, 500});
  json_.Detection(b, {Outcome::kFound, 438});
  json_.Detection(a, {Outcome::kRepairFailed, 438});
  std::vector<int> layers;
  std::vector<std::string> verdicts, results;
  for (const Json& r : Records()) {
    if (r["type"] != "detection") continue;
    layers.push_back(r["layer"]);
    verdicts.push_back(r["verdict"]);
    results.push_back(r["result"]);
  }
  EXPECT_EQ(layers, (std::vector<int>{1, 2, 3, 1, 1}));
  EXPECT_EQ(verdicts,
            (std::vector<std::string>{"removed", "removed", "unknown_variant",
                                      "found", "repair_failed"}));
  EXPECT_EQ(results, (std::vector<std::string>{
                         "Velkor.666 removed!", "Velkor.434 removed!",
                         "Velkor.500 unknown variant!", "Velkor.438",
                         "Velkor.438 repair failed!"}));
}

// What -d came to: erased, or failed (a line on standard error too); a
// layer removed and then not erased stays a removal.
TEST_F(JsonStream, ErasesAreVerdictsOfTheirOwn) {
  const auto with = [](Verdict v, Erasure e) {
    v.erasure = e;
    return v;
  };
  json_.Detection(PathText("/t/A.EXE"),
                  with({Outcome::kFound, 438}, Erasure::kErased));
  json_.Detection(PathText("/t/B.EXE"),
                  with({Outcome::kFound, 438}, Erasure::kFailed));
  json_.Detection(PathText("/t/C.EXE"),
                  with({Outcome::kRemoved, 438}, Erasure::kFailed));
  std::vector<std::string> verdicts, results;
  for (const Json& r : Records()) {
    if (r["type"] != "detection") continue;
    verdicts.push_back(r["verdict"]);
    results.push_back(r["result"]);
  }
  EXPECT_EQ(verdicts,
            (std::vector<std::string>{"erased", "erase_failed", "removed"}));
  EXPECT_EQ(results,
            (std::vector<std::string>{"Velkor.438", "Velkor.438 delete failed!",
                                      "Velkor.438 removed! delete failed!"}));
  EXPECT_EQ(
      diagnostics_.lines,
      (std::vector<std::string>{"velkscan: /t/B.EXE: could not be erased",
                                "velkscan: /t/C.EXE: could not be erased"}));
}

// An entry not examined: a record, and the line on standard error as the
// screen writes it.
TEST_F(JsonStream, NotExaminedIsARecordAndALineBeside) {
  json_.NotExamined(PathText("/t/\x1b[2J\xff.EXE"),
                    NotExaminedReason::kUnreadable);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["type"], "not_examined");
  EXPECT_EQ(records[1]["reason"], "unreadable");
  EXPECT_EQ(records[1]["message"], "cannot be read, not examined");
  EXPECT_EQ(records[1]["path"], "/t/\x1b[2J\xef\xbf\xbd.EXE");
  EXPECT_EQ(records[1]["path_bytes"], Base64Of("/t/\x1b[2J\xff.EXE"));
  EXPECT_EQ(diagnostics_.lines,
            (std::vector<std::string>{
                "velkscan: /t/?[2J?.EXE: cannot be read, not examined"}));
}

// A member's records carry the links noted for them, text and bytes; a
// file of the tree whose name reads like the chain has none, and a note
// serves only the event it was made for.
TEST_F(JsonStream, MemberRecordsCarryTheirLinks) {
  containers::MemberChainNote chains;
  json_.UseMemberChains(&chains);
  const PathText chain("/t/A.ZIP!B\xff.EXE");
  chains.Set(chain, {{"/t/A.ZIP", {}}, {"B\xff.EXE", {}}});
  json_.Detection(chain, {Outcome::kFound, 438});
  json_.Detection(chain, {Outcome::kFound, 438});  // the loose file
  chains.Set(PathText("/t/A.ZIP"), {{"/t/A.ZIP", {}}});
  json_.NotExamined(PathText("/t/C.ZIP"), NotExaminedReason::kUnreadable);
  chains.Set(PathText("/t/A.ZIP"), {{"/t/A.ZIP", {}}});
  json_.NotExamined(PathText("/t/A.ZIP"), NotExaminedReason::kTooMany);
  const auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1]["members"],
            Json::parse(R"([{"path":"/t/A.ZIP","path_bytes":")" +
                        Base64Of("/t/A.ZIP") +
                        R"("},{"path":"B\ufffd.EXE","path_bytes":")" +
                        Base64Of("B\xff.EXE") + R"("}])"));
  EXPECT_FALSE(records[2].contains("members"));
  EXPECT_FALSE(records[3].contains("members"));
  EXPECT_EQ(records[4]["members"].size(), 1u);
}

// A member of a FAT volume named by its long names carries its 8.3 path
// beside them; a link without one has no such field.
TEST_F(JsonStream, LongNamedMembersCarryTheirShortName) {
  containers::MemberChainNote chains;
  json_.UseMemberChains(&chains);
  const PathText chain("/t/D.IMA!Games/Pac Man.exe");
  chains.Set(chain,
             {{"/t/D.IMA", {}}, {"Games/Pac Man.exe", "GAMES/PACMAN~1.EXE"}});
  json_.Detection(chain, {Outcome::kFound, 438});
  const auto members = Records()[1]["members"];
  EXPECT_FALSE(members[0].contains("short_name"));
  EXPECT_EQ(members[1]["path"], "Games/Pac Man.exe");
  EXPECT_EQ(members[1]["short_name"], "GAMES/PACMAN~1.EXE");
}

// The stream is ASCII: nothing of a name reaches a terminal as it is.
TEST_F(JsonStream, EveryLineIsPrintableAscii) {
  json_.Detection(PathText("/t/\x1b]0;x\x07\xe2\x80\xae\xc3\x9c.EXE"),
                  {Outcome::kFound, 438});
  for (const std::string& line : lines_.lines) {
    for (const char c : line) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
    }
  }
  EXPECT_EQ(Records()[1]["path"], "/t/\x1b]0;x\x07\xe2\x80\xae\xc3\x9c.EXE");
}

TEST_F(JsonStream, TheEndCarriesTheTotalsAndTheStop) {
  ScanCounters counters;
  counters.FilesChecked = 3;
  counters.BytesScanned = 5'000'000'000;
  counters.Infected = 2;
  counters.Cleaned = 1;
  json_.WalkStopped();
  json_.ScanEnds(counters);
  json_.Close(6);
  EXPECT_EQ(Records().back(), Json::parse(R"({"type":"end","totals":{
              "files_checked":3,"megabytes_scanned":4769,
              "bytes_scanned":5000000000,"infected":2,"cleaned":1},
              "stopped":true,"exit_code":6})"));
}

}  // namespace
}  // namespace velk::posix
