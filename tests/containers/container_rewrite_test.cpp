// The plan of a container's rewrite, on ZIP archives in memory: which
// members can be changed at all, and each way a ZIP rewrite refuses a
// change (the member no longer as checked, two entries of its name, an
// encrypted entry, no ZIP at all), with the verdict each member gets.
#include "host/containers/container_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/container_test_support.h"
#include "host/containers/zip_rewrite.h"
#include "sample_builder.h"

namespace velk::testing {
namespace {

using containers::ContainerRewrite;
using containers::FoundMember;
using containers::LevelKind;
using containers::RewriteKind;
using samples::ContainerFormat;

constexpr LevelKind kZip{containers::ContainerKind::kArchive, true};
constexpr LevelKind kSevenZip{containers::ContainerKind::kArchive, false};
constexpr LevelKind kFloppy{containers::ContainerKind::kFatVolume, false};
constexpr LevelKind kVhd{containers::ContainerKind::kDiskImage, false};

Bytes Infected() { return samples::InfectMz(samples::CleanMz(2000), 438); }

FoundMember Found(std::vector<LevelKind> levels, const std::string& path,
                  Bytes bytes = Infected()) {
  FoundMember m;
  m.links.push_back({"/T/A.ZIP", {}});
  for (std::size_t i = 1; i < levels.size(); ++i) {
    m.links.push_back({"INNER" + std::to_string(i), {}});
  }
  m.links.push_back({path, {}});
  m.levels = std::move(levels);
  m.bytes = std::move(bytes);
  m.whole = true;
  m.variant_length = 438;
  return m;
}

TEST(ContainerRewritePlan, OnlyZipAndFatVolumesAreRewritten) {
  const struct {
    const char* name;
    std::vector<LevelKind> levels;
    RewriteKind kind;
  } cases[] = {
      {"a ZIP", {kZip}, RewriteKind::kZip},
      {"a FAT image", {kFloppy}, RewriteKind::kFat},
      {"a FAT image in a ZIP", {kZip, kFloppy}, RewriteKind::kZip},
      {"a 7z", {kSevenZip}, RewriteKind::kNothing},
      {"a ZIP in a ZIP", {kZip, kZip}, RewriteKind::kNothing},
      {"a ZIP in a FAT image", {kFloppy, kZip}, RewriteKind::kNothing},
      {"a VHD", {kVhd}, RewriteKind::kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FoundMember> found = {Found(c.levels, "P.EXE")};
    ContainerRewrite rewrite(found, {true, false});
    EXPECT_EQ(rewrite.Kind(), c.kind);
    if (c.kind != RewriteKind::kNothing) continue;
    const std::vector<Verdict> v = rewrite.Verdicts(false, MemberNote::kNone);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].outcome, Outcome::kInContainer);
    EXPECT_EQ(v[0].note, MemberNote::kNotRewritten);
  }
}

TEST(ContainerRewritePlan, NothingAskedIsFoundAndUnknownLengthsAreNotChanged) {
  const std::vector<FoundMember> found = {
      Found({kZip}, "P.EXE"),
      Found({kZip}, "U.EXE", samples::InfectMz(samples::CleanMz(2000), 777))};
  ContainerRewrite plain(found, {false, false});
  EXPECT_EQ(plain.Kind(), RewriteKind::kNothing);
  EXPECT_EQ(plain.Verdicts(false, MemberNote::kNone)[0].outcome,
            Outcome::kFound);
  ContainerRewrite repair(found, {true, false});
  const std::vector<Verdict> v = repair.Verdicts(false, MemberNote::kNone);
  EXPECT_EQ(v[1].outcome, Outcome::kUnknownVariant);
  EXPECT_EQ(v[1].note, MemberNote::kNone);
}

// A whole file refused before any change (too large, say): " nothing
// changed!" with the reason; a commit that fails: the repair failed.
TEST(ContainerRewritePlan, RefusalsAndFailedCommits) {
  const std::vector<FoundMember> found = {Found({kZip}, "P.EXE")};
  ContainerRewrite refused(found, {true, false});
  refused.Refuse(MemberNote::kTooLarge, true);
  EXPECT_EQ(refused.Kind(), RewriteKind::kNothing);
  Verdict v = refused.Verdicts(false, MemberNote::kNone)[0];
  EXPECT_EQ(v.outcome, Outcome::kInContainer);
  EXPECT_EQ(v.note, MemberNote::kTooLarge);

  ContainerRewrite erase(found, {false, true});
  v = erase.Verdicts(false, MemberNote::kChanged)[0];
  EXPECT_EQ(v.outcome, Outcome::kFound);
  EXPECT_EQ(v.erasure, Erasure::kFailed);
  EXPECT_EQ(v.note, MemberNote::kChanged);
}

// What the ZIP rewrite refuses, member by member; `archive` holds the
// members, `found` what the look saw.
struct ZipCase {
  const char* name;
  Bytes archive;
  Bytes checked;  // the member's bytes as the look saw them
  bool rewritten;
  Outcome outcome;
  MemberNote note;
};

TEST(ContainerRewriteZip, EachMemberIsChangedOnlyWhereItIsAsChecked) {
  const Bytes infected = Infected();
  const Bytes other = samples::InfectMz(samples::CleanMz(2100), 438);
  const ZipCase cases[] = {
      {"as checked",
       MakeContainer(ContainerFormat::kZip,
                     {{"P.EXE", infected}, Sample("C.EXE", "clean-mz")}),
       infected, true, Outcome::kRemoved, MemberNote::kNone},
      {"changed since the look",
       MakeContainer(ContainerFormat::kZip, {{"P.EXE", other}}), infected,
       false, Outcome::kRepairFailed, MemberNote::kChanged},
      {"two entries of its name",
       MakeContainer(ContainerFormat::kZip,
                     {{"P.EXE", infected}, {"P.EXE", infected}}),
       infected, false, Outcome::kRepairFailed, MemberNote::kChanged},
      {"encrypted",
       MakeContainer(ContainerFormat::kZipEncrypted, {{"P.EXE", infected}}),
       infected, false, Outcome::kRepairFailed, MemberNote::kEncrypted},
      {"no ZIP", Bytes(100, 'P'), infected, false, Outcome::kInContainer,
       MemberNote::kPrefixNotKept},
  };
  for (const ZipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FoundMember> found = {Found({kZip}, "P.EXE", c.checked)};
    ContainerRewrite rewrite(found, {true, false});
    Bytes out;
    EXPECT_EQ(rewrite.RewriteZip(c.archive, out), c.rewritten);
    const Verdict v = rewrite.Verdicts(c.rewritten, MemberNote::kNone)[0];
    EXPECT_EQ(v.outcome, c.outcome);
    EXPECT_EQ(v.note, c.note);
    if (!c.rewritten) continue;
    // The new archive: the member repaired, the other entry kept.
    containers::ZipEditor zip;
    ASSERT_EQ(zip.Open(out), containers::ZipStep::kDone);
    const auto repaired = zip.Find("P.EXE");
    const auto kept = zip.Find("C.EXE");
    ASSERT_TRUE(repaired && kept);
    Bytes bytes;
    ASSERT_EQ(zip.Read(*repaired, 65536, bytes), containers::ZipStep::kDone);
    EXPECT_EQ(bytes, samples::CleanMz(2000));
  }
}

}  // namespace
}  // namespace velk::testing
