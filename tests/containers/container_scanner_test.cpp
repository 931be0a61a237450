// The look inside containers, in memory: an infected member found in each
// format, nesting, partitioned images, containers known by content alone,
// the limits, and broken archives and file systems that give a clear
// result without a crash or a hang.
#include "host/containers/container_scanner.h"

#include <gtest/gtest.h>

#include <cstring>

#include "containers/container_test_support.h"
#include "host/containers/byte_source.h"
#include "host/containers/fat_volume.h"
#include "sample_builder.h"

namespace velk::testing {
namespace {

using containers::ContainerLimits;
using samples::ContainerEntry;
using samples::ContainerFormat;
using R = NotExaminedReason;

// The members most tests put in a container: one infected program in a
// directory, a clean one, a text file.
std::vector<ContainerEntry> Members() {
  return {Sample("GAMES/INF.EXE", "velkor-438"),
          Sample("CLEAN.COM", "clean-com"),
          {"README.TXT", Bytes(700, 'x')}};
}

struct FormatCase {
  const char* name;
  ContainerFormat format;
  const char* infected;  // the chain of the infected member
};

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, FindsTheInfectedMemberAndCountsEveryFile) {
  const FormatCase& c = GetParam();
  const Bytes bytes = MakeContainer(c.format, Members());
  ASSERT_FALSE(bytes.empty());
  const EventRecorder r = ScanBytes(bytes);
  EXPECT_EQ(r.found, (std::vector<Found>{{c.infected, 438}}));
  EXPECT_EQ(r.problems, std::vector<Problem>{});
  EXPECT_EQ(r.members, 3);
  EXPECT_EQ(r.bytes, 2000 + 438 + 2000 + 700);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, EveryFormat,
    ::testing::Values(
        FormatCase{"zip", ContainerFormat::kZip, "C!GAMES/INF.EXE"},
        FormatCase{"zip_stored", ContainerFormat::kZipStored,
                   "C!GAMES/INF.EXE"},
        FormatCase{"sevenzip", ContainerFormat::k7z, "C!GAMES/INF.EXE"},
        FormatCase{"tar", ContainerFormat::kTar, "C!GAMES/INF.EXE"},
        FormatCase{"tgz", ContainerFormat::kTarGz, "C!GAMES/INF.EXE"},
        FormatCase{"tbz2", ContainerFormat::kTarBz2, "C!GAMES/INF.EXE"},
        FormatCase{"txz", ContainerFormat::kTarXz, "C!GAMES/INF.EXE"},
        FormatCase{"iso", ContainerFormat::kIso, "C!GAMES/INF.EXE"},
        FormatCase{"lha", ContainerFormat::kLha, "C!GAMES/INF.EXE"},
        FormatCase{"rar", ContainerFormat::kRar, "C!GAMES/INF.EXE"},
        FormatCase{"cab", ContainerFormat::kCab, "C!GAMES/INF.EXE"},
        FormatCase{"arj", ContainerFormat::kArj, "C!GAMES/INF.EXE"},
        FormatCase{"floppy", ContainerFormat::kFloppy, "C!GAMES/INF.EXE"},
        FormatCase{"hdd", ContainerFormat::kHardDisk, "C!PART1/GAMES/INF.EXE"},
        FormatCase{"fat32", ContainerFormat::kFat32, "C!PART1/GAMES/INF.EXE"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ContainerScanner, ALoneCompressedProgramIsNamedAfterItsFile) {
  const Bytes gz =
      MakeContainer(ContainerFormat::kGzip, {Sample("GAME.EXE", "velkor-666")});
  const EventRecorder r = ScanBytes(gz, "GAME.EXE.GZ");
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!GAME.EXE", 666}}));
  EXPECT_EQ(r.members, 1);
  EXPECT_EQ(r.bytes, 2000 + 666);
}

// The sample builder's hard-disk image has a FAT16 volume and the other a
// FAT32 one, so each FAT width is read.
TEST(ContainerScanner, ReadsEachFatWidth) {
  const struct {
    ContainerFormat format;
    std::uint64_t offset;
    int bits;
  } cases[] = {{ContainerFormat::kFloppy, 0, 12},
               {ContainerFormat::kHardDisk, 32256, 16},
               {ContainerFormat::kFat32, 32256, 32}};
  for (const auto& c : cases) {
    const Bytes image = MakeContainer(c.format, Members());
    containers::MemorySource disk(image);
    containers::SliceSource volume(disk, c.offset, image.size());
    const auto g = containers::ReadFatGeometry(volume);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->bits, c.bits);
  }
}

TEST(ContainerScanner, ZipHoldingAFloppyHoldingAProgram) {
  const Bytes floppy = MakeContainer(ContainerFormat::kFloppy,
                                     {Sample("PAC/PACMAN.EXE", "velkor-434"),
                                      Sample("PAC/CLEAN.EXE", "clean-mz")});
  const Bytes zip =
      MakeContainer(ContainerFormat::kZip,
                    {{"DISK1.IMA", floppy}, Sample("SETUP.EXE", "velkor-511")});
  const EventRecorder r = ScanBytes(zip);
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!DISK1.IMA!PAC/PACMAN.EXE", 434},
                                         {"C!SETUP.EXE", 511}}));
  // The image counts as a file, its two programs too.
  EXPECT_EQ(r.members, 4);
  EXPECT_EQ(r.problems, std::vector<Problem>{});
}

// Names say nothing: a ZIP called README.TXT, an image called NOTES.DOC,
// and a program called .TXT is checked only with -a, as a file would be.
TEST(ContainerScanner, KnowsContainersByContentAndMembersByTheCandidateTest) {
  const Bytes floppy = MakeContainer(
      ContainerFormat::kFloppy,
      {Sample("INF.EXE", "velkor-513"), Sample("INF.TXT", "velkor-438")});
  const Bytes zip =
      MakeContainer(ContainerFormat::kZip, {{"NOTES.DOC", floppy}});
  EXPECT_EQ(ScanBytes(zip, "README.TXT").found,
            (std::vector<Found>{{"C!NOTES.DOC!INF.EXE", 513}}));
  ContainerLimits limits;
  EXPECT_EQ(ScanBytes(zip, "README.TXT", limits, true).found,
            (std::vector<Found>{{"C!NOTES.DOC!INF.EXE", 513},
                                {"C!NOTES.DOC!INF.TXT", 438}}));
  // Too large and too small members are no candidates, as files.
  const Bytes sizes = MakeContainer(ContainerFormat::kZip,
                                    {Sample("BIG.EXE", "velkor-438", 65200),
                                     Sample("SMALL.EXE", "clean-mz", 400)});
  EXPECT_EQ(ScanBytes(sizes).found, std::vector<Found>{});
}

// An archive that extracts itself: a DOS program with the archive after
// its image. ZIP, LHA and CAB are found behind any stub; RAR and 7z where
// their own stubs end (libarchive looks from 64 KiB and 156 KiB on).
TEST(ContainerScanner, SelfExtractingArchives) {
  const struct {
    ContainerFormat format;
    std::size_t stub;
  } cases[] = {{ContainerFormat::kZip, 2000},
               {ContainerFormat::kLha, 2000},
               {ContainerFormat::kCab, 2000},
               {ContainerFormat::kRar, 0x10000},
               {ContainerFormat::k7z, 0x27000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    Bytes sfx = samples::CleanMz(2000);
    sfx.resize(c.stub, 0);
    const Bytes archive =
        MakeContainer(c.format, {Sample("INF.EXE", "velkor-438")});
    sfx.insert(sfx.end(), archive.begin(), archive.end());
    const EventRecorder r = ScanBytes(sfx, "SETUP.EXE");
    EXPECT_EQ(r.found, (std::vector<Found>{{"C!INF.EXE", 438}}));
    EXPECT_EQ(r.problems, std::vector<Problem>{});
  }
  // A program with bytes past its image that are no archive: nothing.
  Bytes overlay = samples::CleanMz(2000);
  overlay.resize(9000, 0x5A);
  EXPECT_EQ(ScanBytes(overlay).members, 0);
  EXPECT_TRUE(ScanBytes(overlay).problems.empty());
}

TEST(ContainerScanner, NoContainerGivesNoEvent) {
  for (const Bytes& bytes :
       {Bytes{}, Bytes(21, 'P'), Bytes(100000, 0), Bytes(5000, 0xEB)}) {
    const EventRecorder r = ScanBytes(bytes);
    EXPECT_EQ(r.members, 0);
    EXPECT_TRUE(r.found.empty() && r.problems.empty());
  }
}

// A ZIP nested `levels` deep around a program.
Bytes NestedZips(int levels) {
  Bytes inner =
      MakeContainer(ContainerFormat::kZip, {Sample("DEEP.EXE", "velkor-438")});
  for (int level = levels - 1; level >= 1; --level) {
    inner = MakeContainer(ContainerFormat::kZip,
                          {{"L" + std::to_string(level + 1) + ".ZIP", inner}});
  }
  return inner;
}

TEST(ContainerScanner, NestingStopsAtTheDepthLimit) {
  EXPECT_EQ(ScanBytes(NestedZips(containers::kMaxNestingDepth)).found,
            (std::vector<Found>{
                {"C!L2.ZIP!L3.ZIP!L4.ZIP!L5.ZIP!L6.ZIP!DEEP.EXE", 438}}));
  const EventRecorder deep =
      ScanBytes(NestedZips(containers::kMaxNestingDepth + 2));
  EXPECT_EQ(deep.found, std::vector<Found>{});
  EXPECT_EQ(deep.problems,
            (std::vector<Problem>{
                {"C!L2.ZIP!L3.ZIP!L4.ZIP!L5.ZIP!L6.ZIP!L7.ZIP", R::kTooDeep}}));
}

// A floppy's boot sector and FAT ahead of megabytes of zeros: it deflates
// about a thousand to one.
Bytes ZeroFilledImage(std::size_t size) {
  Bytes image = MakeContainer(ContainerFormat::kFloppy, {});
  image.resize(size, 0);
  return image;
}

TEST(ContainerScanner, AZipBombStopsAtTheInflateLimits) {
  // The ratio: a container that inflates more than 200 times its size,
  // past 16 MiB.
  const Bytes bomb = MakeContainer(ContainerFormat::kZip,
                                   {{"BOMB.IMA", ZeroFilledImage(40u << 20)},
                                    Sample("AFTER.EXE", "velkor-438")});
  ASSERT_LT(bomb.size(), 200u << 10);
  const EventRecorder r = ScanBytes(bomb);
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", R::kInflatesTooFar}}));
  EXPECT_EQ(r.found, std::vector<Found>{});
  // The byte limit, made small.
  ContainerLimits limits;
  limits.inflated_bytes = 1u << 20;
  const Bytes zip = MakeContainer(ContainerFormat::kZip,
                                  {{"DISK.IMA", ZeroFilledImage(1474560)}});
  EXPECT_EQ(ScanBytes(zip, "C", limits).problems,
            (std::vector<Problem>{{"C", R::kInflatesTooFar}}));
}

TEST(ContainerScanner, MemberAndHoldingLimits) {
  ContainerLimits limits;
  limits.members = 2;
  const Bytes many =
      MakeContainer(ContainerFormat::kZip,
                    {Sample("A.EXE", "clean-mz"), Sample("B.EXE", "clean-mz"),
                     Sample("C.EXE", "velkor-438")});
  const EventRecorder r = ScanBytes(many, "C", limits);
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", R::kTooMany}}));
  EXPECT_EQ(r.members, 2);
  EXPECT_TRUE(r.found.empty());

  limits = {};
  limits.held_member_bytes = 100u << 10;
  const Bytes zip = MakeContainer(
      ContainerFormat::kZip,
      {{"DISK.IMA", MakeContainer(ContainerFormat::kFloppy,
                                  {Sample("X.EXE", "velkor-438")})},
       Sample("Y.EXE", "velkor-666")});
  const EventRecorder held = ScanBytes(zip, "C", limits);
  EXPECT_EQ(held.problems,
            (std::vector<Problem>{{"C!DISK.IMA", R::kTooLarge}}));
  EXPECT_EQ(held.found, (std::vector<Found>{{"C!Y.EXE", 666}}));
}

std::size_t Find(const Bytes& haystack, const std::string& needle,
                 std::size_t from = 0) {
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (std::memcmp(haystack.data() + i, needle.data(), needle.size()) == 0)
      return i;
  }
  return std::string::npos;
}

TEST(ContainerScanner, UndecodableAndEncryptedMembersAreNamed) {
  // PKZIP 1's implode (method 6), which nothing here decodes: the method
  // field of the local and the central header.
  Bytes old = MakeContainer(
      ContainerFormat::kZipStored,
      {Sample("OLD.EXE", "velkor-438"), Sample("NEW.EXE", "velkor-666")});
  const std::size_t local = Find(old, "PK\x03\x04");
  const std::size_t central = Find(old, "PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  old[local + 8] = 6;
  old[central + 10] = 6;
  const EventRecorder r = ScanBytes(old);
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C!OLD.EXE", R::kUndecodable}}));
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!NEW.EXE", 666}}));
  EXPECT_EQ(r.members, 2);

  const EventRecorder e = ScanBytes(MakeContainer(
      ContainerFormat::kZipEncrypted, {Sample("SECRET.EXE", "velkor-438")}));
  EXPECT_EQ(e.problems,
            (std::vector<Problem>{{"C!SECRET.EXE", R::kEncrypted}}));
  EXPECT_EQ(e.members, 1);

  // An ARJ of no member is read, and holds nothing.
  const EventRecorder arj = ScanBytes(MakeContainer(ContainerFormat::kArj, {}));
  EXPECT_EQ(arj.problems, std::vector<Problem>{});
  EXPECT_EQ(arj.members, 0);
}

// A broken archive: cut in the middle, or its bytes after the first
// header overwritten. Some problem is named; nothing crashes or hangs.
TEST(ContainerScanner, ABrokenArchiveIsNamed) {
  for (const ContainerFormat format :
       {ContainerFormat::kZip, ContainerFormat::k7z, ContainerFormat::kTarGz,
        ContainerFormat::kRar, ContainerFormat::kCab, ContainerFormat::kLha}) {
    const Bytes whole = MakeContainer(
        format,
        {Sample("A.EXE", "velkor-438", 30000), Sample("B.EXE", "velkor-666")});
    Bytes cut(whole.begin(),
              whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    Bytes scrambled = whole;
    for (std::size_t i = 40; i < scrambled.size(); i += 3) scrambled[i] ^= 0x5A;
    for (const Bytes* broken : {&cut, &scrambled}) {
      SCOPED_TRACE(static_cast<int>(format));
      const EventRecorder r = ScanBytes(*broken);
      EXPECT_FALSE(r.problems.empty());
    }
  }
}

// ---- broken FAT volumes -------------------------------------------------

struct Floppy {
  Bytes image;
  containers::FatGeometry g;

  // The root or GAMES directory entry of an 8.3 name ("INF     EXE").
  std::size_t Entry(const std::string& name) const {
    return Find(image, name, static_cast<std::size_t>(g.root_offset));
  }
  std::uint32_t Cluster(std::size_t entry) const {
    return static_cast<std::uint32_t>(image[entry + 26] | image[entry + 27]
                                                              << 8);
  }
  std::size_t ClusterOffset(std::uint32_t c) const {
    return static_cast<std::size_t>(g.data_offset + (c - 2) * g.cluster_bytes);
  }
  void SetFat(std::uint32_t cluster, std::uint32_t value) {
    for (std::uint64_t copy = 0; copy < 2; ++copy) {
      const std::size_t at =
          static_cast<std::size_t>(g.fat_offset + copy * g.fat_bytes) +
          cluster * 3 / 2;
      std::uint32_t pair =
          static_cast<std::uint32_t>(image[at] | image[at + 1] << 8);
      pair = (cluster & 1) != 0 ? (pair & 0x000F) | value << 4
                                : (pair & 0xF000) | value;
      image[at] = static_cast<std::uint8_t>(pair);
      image[at + 1] = static_cast<std::uint8_t>(pair >> 8);
    }
  }
};

Floppy MakeFloppy() {
  Floppy f{MakeContainer(ContainerFormat::kFloppy,
                         {Sample("GAMES/INF.EXE", "velkor-438"),
                          Sample("GAMES/OK.EXE", "velkor-511"),
                          Sample("BIG.COM", "velkor-666", 3000)}),
           {}};
  containers::MemorySource source(f.image);
  f.g = *containers::ReadFatGeometry(source);
  return f;
}

TEST(ContainerScanner, ABrokenClusterChainNamesTheFile) {
  const Floppy clean = MakeFloppy();
  const std::size_t big = clean.Entry("BIG     COM");
  ASSERT_NE(big, std::string::npos);
  const std::uint32_t first = clean.Cluster(big);
  const struct {
    const char* flaw;
    std::uint32_t cluster;
    std::uint32_t value;
  } flaws[] = {
      {"loop to itself", first + 1, first + 1},
      {"loop back to the start", first + 3, first},
      {"cluster past the volume", first + 2, 0xFEF},
      {"free cluster in the chain", first + 1, 0},
      {"end before the size", first + 2, 0xFFF},
  };
  for (const auto& flaw : flaws) {
    SCOPED_TRACE(flaw.flaw);
    Floppy f = clean;
    f.SetFat(flaw.cluster, flaw.value);
    const EventRecorder r = ScanBytes(f.image);
    EXPECT_EQ(r.problems, (std::vector<Problem>{{"C!BIG.COM", R::kDamaged}}));
    EXPECT_EQ(r.members, 3);
    EXPECT_EQ(r.found, (std::vector<Found>{{"C!GAMES/INF.EXE", 438},
                                           {"C!GAMES/OK.EXE", 511}}));
  }
  // An image cut short: the clusters of the file lie past its end.
  Floppy cut = clean;
  cut.image.resize(cut.ClusterOffset(first) + 512);
  EXPECT_EQ(ScanBytes(cut.image).problems,
            (std::vector<Problem>{{"C!BIG.COM", R::kDamaged}}));
}

TEST(ContainerScanner, ADirectoryThatContainsItselfIsNotEnteredAgain) {
  Floppy f = MakeFloppy();
  const std::size_t games = f.Entry("GAMES      ");
  ASSERT_NE(games, std::string::npos);
  const std::uint32_t cluster = f.Cluster(games);
  // A new entry of GAMES that names GAMES's own cluster, after its ".",
  // "..", INF.EXE and OK.EXE.
  const std::size_t self = f.ClusterOffset(cluster) + 4 * 32;
  ASSERT_EQ(f.image[self], 0);
  std::memcpy(f.image.data() + self, "SELF       \x10", 12);
  f.image[self + 26] = static_cast<std::uint8_t>(cluster);
  f.image[self + 27] = static_cast<std::uint8_t>(cluster >> 8);
  const EventRecorder r = ScanBytes(f.image);
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C!GAMES/SELF", R::kDamaged}}));
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!BIG.COM", 666},
                                         {"C!GAMES/INF.EXE", 438},
                                         {"C!GAMES/OK.EXE", 511}}));

  // The directory's own chain looping back to itself, its one cluster
  // full (deleted entries after the four in use), so that the walk goes on
  // along the chain.
  Floppy loop = MakeFloppy();
  for (std::size_t at = 4 * 32; at < loop.g.cluster_bytes; at += 32) {
    loop.image[loop.ClusterOffset(cluster) + at] = 0xE5;
  }
  loop.SetFat(cluster, cluster);
  const EventRecorder l = ScanBytes(loop.image);
  EXPECT_EQ(l.problems, (std::vector<Problem>{{"C!GAMES", R::kDamaged}}));
  EXPECT_EQ(l.found.size(), 3u);
}

TEST(ContainerScanner, APartitionTableThatPointsPastTheImage) {
  Bytes disk = MakeContainer(ContainerFormat::kHardDisk,
                             {Sample("A.EXE", "velkor-438")});
  // A second primary partition beyond the end.
  const std::size_t e = 446 + 16;
  disk[e + 4] = 0x06;
  const std::uint32_t start = 200000, count = 1000;
  for (std::size_t i = 0; i < 4; ++i) {
    disk[e + 8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    disk[e + 12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  const EventRecorder r = ScanBytes(disk);
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!PART1/A.EXE", 438}}));
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C!PART2", R::kDamaged}}));
}

TEST(ChainText, ALongChainKeepsItsEnds) {
  const std::string chain =
      "/x/" + std::string(5000, 'a') + "!GAMES/PACMAN.EXE";
  const PathText text = containers::ChainText(chain);
  const std::string shown(text.Data(), text.ByteSize());
  EXPECT_LE(shown.size(), PathText::kMaxBytes);
  EXPECT_EQ(shown.substr(0, 3), "/x/");
  EXPECT_EQ(shown.substr(shown.size() - 17), "!GAMES/PACMAN.EXE");
  EXPECT_NE(shown.find("..."), std::string::npos);
}

}  // namespace
}  // namespace velk::testing
