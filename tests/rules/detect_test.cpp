// The detector over bytes: the same verdict for a program held in memory
// as for its header and the block read from its entry point; the variant
// table and what is derived from it.
#include "core/rules/detect.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/rules/entry_point.h"
#include "core/rules/variants.h"
#include "sample_builder.h"

namespace velk {
namespace {

using samples::Bytes;

struct DetectCase {
  const char* name;
  Bytes bytes;
  Verdict expected;
};

TEST(Detect, VerdictFromBytes) {
  const Bytes host = samples::CleanMz(2000);
  const DetectCase cases[] = {
      {"clean MZ", host, {}},
      {"clean COM", samples::CleanCom(2000), {}},
      {"empty", {}, {}},
      {"438", samples::InfectMz(host, 438), {Outcome::kFound, 438}},
      {"666", samples::InfectMz(host, 666), {Outcome::kFound, 666}},
      {"unknown 500", samples::InfectMz(host, 500), {Outcome::kFound, 500}},
      {"longer than the block",
       samples::InfectMz(host, 6000),
       {Outcome::kFound, 5001}},
      {"COM 513",
       samples::InfectCom(samples::CleanCom(2000), 513),
       {Outcome::kFound, 513}},
      {"twice: the outer body",
       samples::InfectMz(samples::InfectMz(host, 434), 666),
       {Outcome::kFound, 666}},
      {"body window missed",
       samples::NearMissSample(samples::NearMiss::kMcbWindow),
       {}},
      {"entry at the end",
       samples::NearMissSample(samples::NearMiss::kEntryAtEnd),
       {}},
      {"entry 2", samples::NearMissSample(samples::NearMiss::kEntry2), {}},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> image(c.bytes);
    EXPECT_EQ(DetectInImage(image), c.expected);
    // The two-part form, as the file adapter reads it.
    const auto header = image.first(image.size() < 30 ? image.size() : 30);
    const std::int32_t entry = FindEntryPoint(header);
    if (HasEntryPoint(entry) &&
        static_cast<std::size_t>(entry) <= image.size()) {
      auto from_entry = image.subspan(static_cast<std::size_t>(entry));
      if (from_entry.size() > kEntryBlockSize) {
        from_entry = from_entry.first(kEntryBlockSize);
      }
      EXPECT_EQ(Detect(header, from_entry), c.expected);
    }
  }
}

// Only the bytes handed over are looked at: the signatures cut off at the
// end of what was read are not found.
TEST(Detect, NeverLooksPastTheBytesGiven) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
  const std::span<const std::uint8_t> all(infected);
  const auto header = all.first(30);
  const auto body = all.subspan(2000);
  EXPECT_EQ(Detect(header, body).outcome, Outcome::kFound);
  EXPECT_EQ(Detect(header, body.first(samples::kMcbAt + 11)).outcome,
            Outcome::kClean);
  EXPECT_EQ(Detect(header.first(20), body).outcome, Outcome::kClean);
}

// The read after the header: the block at the entry point, cut at the
// size when the reader knows it, and nothing without an entry point.
TEST(NextRead, TheBlockAtTheEntryPointCutAtTheSize) {
  const Bytes mz = samples::CleanMz(2000);
  const Bytes entry_2 = samples::NearMissSample(samples::NearMiss::kEntry2);
  const std::int32_t entry = FindEntryPoint(std::span(mz).first(30));
  struct Case {
    const char* name;
    const Bytes& bytes;
    std::int32_t size;
    std::uint16_t length;
  } const cases[] = {
      {"size unknown", mz, kSizeUnknown, kEntryBlockSize},
      {"the rest of the file", mz, entry + 700, 700},
      {"longer than the block", mz, entry + 6000, kEntryBlockSize},
      {"entry at the end", mz, entry, 0},
      {"entry past the end", mz, entry - 1, 0},
      {"no entry point", entry_2, kSizeUnknown, 0},
      {"empty header", {}, kSizeUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> bytes(c.bytes);
    const EntryRead read =
        NextRead(bytes.first(bytes.size() < 30 ? bytes.size() : 30), c.size);
    EXPECT_EQ(read.length, c.length);
    if (read.length > 0) {
      EXPECT_EQ(read.offset, entry);
    }
  }
}

// The finding tells a length a repair knows from any other, and why
// nothing was found.
TEST(CheckProgram, FindingKindLengthAndReason) {
  const Bytes host = samples::CleanMz(2000);
  struct Case {
    const char* name;
    Bytes bytes;
    FindingKind kind;
    std::uint16_t length;
    NoFindingReason reason;
  } const cases[] = {
      {"438", samples::InfectMz(host, 438), FindingKind::kVariant, 438, {}},
      {"unknown 500",
       samples::InfectMz(host, 500),
       FindingKind::kUnknownLength,
       500,
       {}},
      {"clean MZ", host, FindingKind::kNone, 0, NoFindingReason::kNoMatch},
      {"entry 2", samples::NearMissSample(samples::NearMiss::kEntry2),
       FindingKind::kNone, 0, NoFindingReason::kNoEntryPoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> image(c.bytes);
    const auto header = image.first(30);
    const EntryRead read =
        NextRead(header, static_cast<std::int32_t>(image.size()));
    const auto block =
        read.length == 0
            ? std::span<const std::uint8_t>()
            : image.subspan(static_cast<std::size_t>(read.offset), read.length);
    const Finding finding = CheckProgram(header, block);
    EXPECT_EQ(finding.kind, c.kind);
    EXPECT_EQ(finding.length, c.length);
    if (c.kind == FindingKind::kNone) {
      EXPECT_EQ(finding.reason, c.reason);
    }
    EXPECT_EQ(finding.AsVerdict(), DetectInImage(image));
  }
}

TEST(VariantTable, EveryKnownLengthIsRemovableAndTheBoundsFollow) {
  for (const int length : {434, 438, 511, 513, 666}) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(IsRemovableVariant(static_cast<std::uint16_t>(length)));
  }
  for (const int length : {0, 433, 435, 500, 667, 5001}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(IsRemovableVariant(static_cast<std::uint16_t>(length)));
  }
  EXPECT_EQ(kLongestRemovable, 666);
  EXPECT_EQ(kShortestRemovable, 434);
  EXPECT_GE(kScratchSize, std::size_t{kLongestRemovable} + 1);
}

}  // namespace
}  // namespace velk
