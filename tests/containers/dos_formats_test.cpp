// The DOS-era formats read by our own decoders: ARJ and ARC archives that
// their own tools made (every method), the files of COMPRESS.EXE, and
// ImageDisk and Teledisk floppy images; members found, named, counted,
// and every member that is not read named; the limits against bombs;
// broken files named without a crash or a hang.
#include <gtest/gtest.h>

#include "containers/container_test_support.h"
#include "containers/dos_format_builders.h"
#include "host/containers/ms_compress.h"

namespace velk::testing {
namespace {

using containers::ContainerLimits;
using samples::ContainerFormat;
using R = NotExaminedReason;
using dos::Fixture;

struct FixtureCase {
  const char* file;
  std::vector<Found> found;
  std::vector<Problem> problems;
  std::int64_t members;
};

class ToolMadeArchive : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ToolMadeArchive, IsReadAsItsToolWroteIt) {
  const FixtureCase& c = GetParam();
  const Bytes bytes = Fixture(c.file);
  ASSERT_FALSE(bytes.empty()) << c.file;
  const EventRecorder r = ScanBytes(bytes);
  EXPECT_EQ(r.found, c.found);
  EXPECT_EQ(r.problems, c.problems);
  EXPECT_EQ(r.members, c.members);
}

const std::vector<Found> kInf = {{"C!INF.EXE", 438}};
// The tool-made archives of every variant: ARJ keeps the order it was
// given, ARC sorts by name.
const std::vector<Found> kArjAll = {{"C!INF.EXE", 438},
                                    {"C!V434.EXE", 434},
                                    {"C!V511.EXE", 511},
                                    {"C!V513.EXE", 513},
                                    {"C!MODE.COM", 666}};
const std::vector<Found> kArcAll = {{"C!INF.EXE", 438},
                                    {"C!MODE.COM", 666},
                                    {"C!V434.EXE", 434},
                                    {"C!V511.EXE", 511},
                                    {"C!V513.EXE", 513}};

INSTANTIATE_TEST_SUITE_P(
    DosFormats, ToolMadeArchive,
    ::testing::Values(
        // ARJ: -m0 stored, -m1 to -m3 the Huffman methods, -m4 the fastest.
        FixtureCase{"M0.ARJ", kArjAll, {}, 7},
        FixtureCase{"M1.ARJ", kArjAll, {}, 7},
        FixtureCase{"M2.ARJ", kArjAll, {}, 7},
        FixtureCase{"M3.ARJ", kArjAll, {}, 7},
        FixtureCase{"M4.ARJ", kArjAll, {}, 7},
        FixtureCase{
            "GARBLED.ARJ",
            {},
            {{"C!INF.EXE", R::kEncrypted}, {"C!README.TXT", R::kEncrypted}},
            2},
        // The second volume: the rest of a member split across volumes.
        FixtureCase{"SPLIT.A01", kInf, {{"C!NOISE.BIN", R::kUndecodable}}, 2},
        // ARC: stored, crunched (with a member that fills the LZW table
        // and clears it), squashed, packed and squeezed.
        FixtureCase{"STORED.ARC", kArcAll, {}, 7},
        FixtureCase{"CRUNCHED.ARC", kArcAll, {}, 8},
        FixtureCase{"SQUASHED.ARC", kArcAll, {}, 7},
        FixtureCase{"PACKED.ARC", kInf, {}, 3}),
    [](const auto& param_info) {
      std::string name = param_info.param.file;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

TEST(DosFormats, AnArjProgramThatExtractsItselfIsRead) {
  Bytes sfx = Sample("", "clean-mz").bytes;
  const Bytes arj = Fixture("M1.ARJ");
  sfx.insert(sfx.end(), arj.begin(), arj.end());
  const EventRecorder r = ScanBytes(sfx, "GAMES.EXE");
  EXPECT_EQ(r.found, kArjAll);
  EXPECT_EQ(r.problems, std::vector<Problem>{});
  EXPECT_EQ(r.members, 7);
}

TEST(DosFormats, ContainersNestInsideTheDosFormats) {
  const Bytes floppy = MakeContainer(
      ContainerFormat::kFloppy, {{"ARC/PACKED.ARC", Fixture("PACKED.ARC")}});
  const Bytes zip =
      MakeContainer(ContainerFormat::kZip,
                    {{"DISK.IMD", dos::Imd(floppy)},
                     {"SETUP.AR_", dos::Szdd(Fixture("M4.ARJ"), 'J')}});
  const EventRecorder r = ScanBytes(zip);
  EXPECT_EQ(r.found,
            (std::vector<Found>{{"C!DISK.IMD!ARC/PACKED.ARC!INF.EXE", 438},
                                {"C!SETUP.AR_!SETUP.ARJ!INF.EXE", 438},
                                {"C!SETUP.AR_!SETUP.ARJ!V434.EXE", 434},
                                {"C!SETUP.AR_!SETUP.ARJ!V511.EXE", 511},
                                {"C!SETUP.AR_!SETUP.ARJ!V513.EXE", 513},
                                {"C!SETUP.AR_!SETUP.ARJ!MODE.COM", 666}}));
  EXPECT_EQ(r.problems, std::vector<Problem>{});
}

// The first member of STORED.ARC (CLEAN.COM) with another method byte.
Bytes ArcWithFirstMethod(std::uint8_t method) {
  Bytes arc = Fixture("STORED.ARC");
  arc[1] = method;
  return arc;
}

TEST(DosFormats, AnArcMethodNotDecodedIsNamedAndTheRestRead) {
  for (const int method : {5, 6, 7, 10, 11}) {
    const EventRecorder r =
        ScanBytes(ArcWithFirstMethod(static_cast<std::uint8_t>(method)));
    EXPECT_EQ(r.problems,
              (std::vector<Problem>{{"C!CLEAN.COM", R::kUndecodable}}));
    EXPECT_EQ(r.found, kArcAll);
    EXPECT_EQ(r.members, 7);
  }
}

TEST(DosFormats, AMemberThatFailsItsCheckIsNamed) {
  // A byte of INF.EXE's stored data changed: its CRC no longer holds.
  for (const char* file : {"STORED.ARC", "M0.ARJ"}) {
    Bytes bytes = Fixture(file);
    bytes[bytes.size() / 2] ^= 0x01;
    const EventRecorder r = ScanBytes(bytes);
    EXPECT_EQ(r.problems.size(), 1u) << file;
    EXPECT_EQ(r.members, 7) << file;
  }
}

// Cut in half, or every third byte past the first header scrambled: some
// problem is named; nothing crashes, hangs or passes in silence.
TEST(DosFormats, ABrokenFileIsNeverSilent) {
  const Bytes floppy = MakeContainer(ContainerFormat::kFloppy,
                                     {Sample("INF.EXE", "velkor-438", 30000)});
  const std::vector<Bytes> wholes = {
      Fixture("M1.ARJ"),       Fixture("M4.ARJ"),
      Fixture("CRUNCHED.ARC"), Fixture("SQUASHED.ARC"),
      Fixture("PACKED.ARC"),   dos::Szdd(Sample("", "velkor-438").bytes, 'E'),
      dos::Imd(floppy),        dos::Td0(floppy, true)};
  for (const Bytes& whole : wholes) {
    Bytes cut(whole.begin(),
              whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    Bytes scrambled = whole;
    for (std::size_t i = 60; i < scrambled.size(); i += 3) scrambled[i] ^= 0x5A;
    for (const Bytes* broken : {&cut, &scrambled}) {
      const EventRecorder r = ScanBytes(*broken, "SETUP.EX_");
      EXPECT_FALSE(r.problems.empty()) << whole.size();
    }
  }
}

// ---- the limits -----------------------------------------------------------

TEST(DosFormats, TheByteAndRatioLimitsHoldInEveryDecoder) {
  // LONG.TXT: 20,000 bytes crunched to 44.
  ContainerLimits tight;
  tight.inflate_ratio = 10;
  tight.inflate_ratio_floor = 1000;
  const EventRecorder r = ScanBytes(Fixture("CRUNCHED.ARC"), "C", tight);
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", R::kInflatesTooFar}}));

  ContainerLimits small;
  // Every infected sample is larger; the clean COM (2,000 bytes) and the
  // text are not.
  small.held_member_bytes = 2100;
  for (const auto& [file, infected] :
       {std::pair{"M1.ARJ", kArjAll}, std::pair{"STORED.ARC", kArcAll}}) {
    const EventRecorder s = ScanBytes(Fixture(file), "C", small);
    std::vector<Problem> too_large;
    for (const Found& f : infected)
      too_large.push_back({f.chain, R::kTooLarge});
    EXPECT_EQ(s.problems, too_large) << file;
    EXPECT_TRUE(s.found.empty());
    EXPECT_EQ(s.members, 2);
  }
}

TEST(DosFormats, ADeclaredSizePastTheLimitIsNotDecoded) {
  // 4 GiB less one declared by a header of a few dozen bytes.
  Bytes szdd = dos::Szdd(Bytes(100, 'a'), 'E');
  szdd[10] = szdd[11] = szdd[12] = szdd[13] = 0xFF;
  EXPECT_EQ(ScanBytes(szdd, "BOMB.EX_").problems,
            (std::vector<Problem>{{"C!BOMB.EXE", R::kTooLarge}}));
  Bytes arc = Fixture("STORED.ARC");
  arc[25] = arc[26] = arc[27] = arc[28] = 0xFF;  // CLEAN.COM's size
  EXPECT_EQ(ScanBytes(arc).problems,
            (std::vector<Problem>{{"C!CLEAN.COM", R::kTooLarge}}));
}

// ---- SZDD and KWAJ ----------------------------------------------------------

struct CompressCase {
  const char* name;
  const char* file_name;
  Bytes bytes;
  std::vector<Found> found;
  std::vector<Problem> problems;
};

class CompressFile : public ::testing::TestWithParam<CompressCase> {};

TEST_P(CompressFile, ItsMemberIsNamedAndChecked) {
  const CompressCase& c = GetParam();
  const EventRecorder r = ScanBytes(c.bytes, c.file_name);
  EXPECT_EQ(r.found, c.found);
  EXPECT_EQ(r.problems, c.problems);
  EXPECT_EQ(r.members, 1);
}

Bytes Inf() { return Sample("", "velkor-438").bytes; }
Bytes Com() { return Sample("", "com-velkor-666").bytes; }
Bytes Cut(const Bytes& b, std::size_t less) {
  if (less > b.size()) return {};
  return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(less));
}

INSTANTIATE_TEST_SUITE_P(
    DosFormats, CompressFile,
    ::testing::Values(CompressCase{"szdd",
                                   "SETUP.EX_",
                                   dos::Szdd(Inf(), 'E'),
                                   {{"C!SETUP.EXE", 438}},
                                   {}},
                      CompressCase{"szdd_com",
                                   "MODE.CO_",
                                   dos::Szdd(Com(), 'M'),
                                   {{"C!MODE.COM", 666}},
                                   {}},
                      CompressCase{
                          "szdd_clean",
                          "EDIT.CO_",
                          dos::Szdd(Sample("", "clean-com").bytes, 'M'),
                          {},
                          {}},
                      // No letter kept: the name as it is.
                      CompressCase{"szdd_no_letter",
                                   "INF.EXE",
                                   dos::Szdd(Inf(), 0),
                                   {{"C!INF.EXE", 438}},
                                   {}},
                      CompressCase{"szdd_cut",
                                   "SETUP.EX_",
                                   Cut(dos::Szdd(Inf(), 'E'), 40),
                                   {},
                                   {{"C!SETUP.EXE", R::kUndecodable}}},
                      CompressCase{"kwaj_stored",
                                   "X",
                                   dos::Kwaj(Inf(), 0, true, "INF", "EXE"),
                                   {{"C!INF.EXE", 438}},
                                   {}},
                      CompressCase{"kwaj_xor",
                                   "X",
                                   dos::Kwaj(Inf(), 1, true, "INF", "EXE"),
                                   {{"C!INF.EXE", 438}},
                                   {}},
                      CompressCase{"kwaj_lzss",
                                   "X",
                                   dos::Kwaj(Com(), 2, true, "MODE", "COM"),
                                   {{"C!MODE.COM", 666}},
                                   {}},
                      // Unknown length: read to the data's end.
                      CompressCase{"kwaj_no_length",
                                   "X",
                                   dos::Kwaj(Inf(), 2, false, "INF", "EXE"),
                                   {{"C!INF.EXE", 438}},
                                   {}},
                      // No name in the header: the file's own.
                      CompressCase{"kwaj_unnamed",
                                   "INF.EXE",
                                   dos::Kwaj(Inf(), 0, true, "", ""),
                                   {{"C!INF.EXE", 438}},
                                   {}},
                      CompressCase{"kwaj_huffman",
                                   "X",
                                   dos::Kwaj(Inf(), 3, true, "INF", "EXE"),
                                   {},
                                   {{"C!INF.EXE", R::kUndecodable}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// MSZIP past one block: the second block's matches reach into the first.
TEST(DosFormats, KwajMszipBlocksChainTheirDictionaries) {
  // Past one block, and still a size that any file's check reads whole.
  Bytes text;
  for (int i = 0; i < 2600; ++i) {
    const std::string line =
        "line " + std::to_string(i % 700) + " of a text\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  ASSERT_GT(text.size(), 32768u);
  ASSERT_LT(text.size(), 65534u);
  const EventRecorder r =
      ScanBytes(dos::Kwaj(text, 4, true, "README", "TXT"), "C", {}, true);
  EXPECT_EQ(r.problems, std::vector<Problem>{});
  EXPECT_EQ(r.bytes, static_cast<std::int64_t>(text.size()));
  Bytes cut = dos::Kwaj(text, 4, true, "README", "TXT");
  cut.resize(cut.size() - 100);
  EXPECT_EQ(ScanBytes(cut, "C", {}, true).problems,
            (std::vector<Problem>{{"C!README.TXT", R::kUndecodable}}));
}

TEST(DosFormats, TheLastLetterIsRestoredOnlyWhereItWasReplaced) {
  EXPECT_EQ(containers::RestoredName("SETUP.EX_", 'E'), "SETUP.EXE");
  EXPECT_EQ(containers::RestoredName("setup.ex_", 'e'), "setup.exe");
  EXPECT_EQ(containers::RestoredName("SETUP.EXE", 'X'), "SETUP.EXE");
  EXPECT_EQ(containers::RestoredName("SETUP.EX_", '/'), "SETUP.EX_");
  EXPECT_EQ(containers::RestoredName("", 'E'), "data");
}

// ---- floppy images ----------------------------------------------------------

struct ImageCase {
  const char* name;
  Bytes (*make)(const Bytes& floppy);
};

class FloppyImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FloppyImage, ItsFatVolumeIsWalked) {
  const Bytes floppy = MakeContainer(
      ContainerFormat::kFloppy,
      {Sample("GAMES/INF.EXE", "velkor-438", 30000),
       Sample("MODE.COM", "com-velkor-666"), Sample("CLEAN.COM", "clean-com")});
  const EventRecorder r = ScanBytes(GetParam().make(floppy));
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!MODE.COM", 666},
                                         {"C!GAMES/INF.EXE", 438}}));
  EXPECT_EQ(r.problems, std::vector<Problem>{});
  EXPECT_EQ(r.members, 3);
}

INSTANTIATE_TEST_SUITE_P(
    DosFormats, FloppyImage,
    ::testing::Values(
        ImageCase{"imd", [](const Bytes& f) { return dos::Imd(f); }},
        ImageCase{"td0", [](const Bytes& f) { return dos::Td0(f, false); }},
        ImageCase{"td0_comment",
                  [](const Bytes& f) { return dos::Td0(f, true); }},
        ImageCase{"td0_advanced",
                  [](const Bytes& f) {
                    return dos::Td0Advanced(dos::Td0(f, true));
                  }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DosFormats, AFloppyImageThatCannotBeWalkedIsNamed) {
  const dos::Geometry small{2, 2, 9};
  // A disk of zeros: sectors, but no FAT volume.
  const Bytes zeros(2 * 2 * 9 * dos::kSector, 0);
  EXPECT_EQ(ScanBytes(dos::Imd(zeros, small)).problems,
            (std::vector<Problem>{{"C", R::kNoReader}}));
  // Teledisk 1's own compression.
  Bytes old = dos::Td0(zeros, false, small);
  old[0] = 't';
  old[1] = 'd';
  old[4] = 15;
  EXPECT_EQ(ScanBytes(old).problems,
            (std::vector<Problem>{{"C", R::kUndecodable}}));
}

TEST(DosFormats, ATelediskRunPastItsSectorIsDamage) {
  const dos::Geometry one{1, 1, 1};
  Bytes td = dos::Td0(Bytes(dos::kSector, 0), false, one);
  // The one sector's block: encoding 1, 256 pairs; ask for 65535.
  const std::size_t block = 12 + 4 + 6;
  ASSERT_EQ(td[block + 2], 1);
  td[block + 3] = td[block + 4] = 0xFF;
  EXPECT_EQ(ScanBytes(td).problems, (std::vector<Problem>{{"C", R::kDamaged}}));
  // Runs whose counts add up past the sector, then without end.
  Bytes runs = {'T', 'D', 0, 0, 21, 2, 4, 0, 0, 1, 0,
                0,   1,   0, 0, 0,  0, 0, 1, 2, 0, 0};
  dos::Put16(runs, 1 + 4 * 3);
  runs.push_back(2);
  for (int i = 0; i < 3; ++i) runs.insert(runs.end(), {1, 200, 'a', 'b'});
  runs.push_back(0xFF);
  EXPECT_EQ(ScanBytes(runs).problems,
            (std::vector<Problem>{{"C", R::kDamaged}}));
}

}  // namespace
}  // namespace velk::testing

namespace velk::testing {
namespace {

// ---- ZOO --------------------------------------------------------------------

TEST(DosFormats, ZooMembersAreReadAndTheUnreadNamed) {
  const Bytes text(5000, 'z');
  const Bytes zoo = dos::Zoo({
      {"INF.EXE", Inf(), 0},
      {"GAMES/MODE.COM", Com(), 1},
      {"CLEAN.COM", Sample("", "clean-com").bytes, 1},
      {"LONG.TXT", text, 1},
      {"GONE.EXE", Inf(), 0, true},  // deleted: passed over
      {"NEW.EXE", Inf(), 7},         // a method read nowhere here
  });
  const EventRecorder r = ScanBytes(zoo);
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!INF.EXE", 438},
                                         {"C!GAMES/MODE.COM", 666}}));
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C!NEW.EXE", R::kUndecodable}}));
  EXPECT_EQ(r.members, 5);

  // LH5: the streams of jLHA, cut out of its archives.
  const EventRecorder lh5 = ScanBytes(dos::Zoo({
      {"INF.EXE", Inf(), 2, false, Fixture("INF.LH5")},
      {"MODE.COM", Com(), 2, false, Fixture("MODE.LH5")},
  }));
  EXPECT_EQ(lh5.found,
            (std::vector<Found>{{"C!INF.EXE", 438}, {"C!MODE.COM", 666}}));
  EXPECT_EQ(lh5.problems, std::vector<Problem>{});

  Bytes broken = zoo;
  broken[broken.size() / 2] ^= 0x10;
  EXPECT_FALSE(ScanBytes(broken).problems.empty());
  Bytes cut(zoo.begin(),
            zoo.begin() + static_cast<std::ptrdiff_t>(zoo.size() / 2));
  EXPECT_FALSE(ScanBytes(cut).problems.empty());
}

}  // namespace
}  // namespace velk::testing

namespace velk::testing {
namespace {

// A floppy of filled sectors takes two bytes a sector in ImageDisk and
// five in Teledisk: the sectors they stand for count against the limit
// before any is held.
TEST(DosFormats, AFloppyImageOfFilledSectorsKeepsToTheLimit) {
  const Bytes floppy = MakeContainer(ContainerFormat::kFloppy,
                                     {Sample("INF.EXE", "velkor-438")});
  ContainerLimits limits;
  limits.held_member_bytes = 200000;
  for (const Bytes& image : {dos::Imd(floppy), dos::Td0(floppy, false)}) {
    ASSERT_LT(image.size(), limits.held_member_bytes);
    EXPECT_EQ(ScanBytes(image, "C", limits).problems,
              (std::vector<Problem>{{"C", R::kTooLarge}}));
  }
}

}  // namespace
}  // namespace velk::testing

namespace velk::testing {
namespace {

// A squeezed file, named as its header says; its checksum checked.
TEST(DosFormats, ASqueezedFileIsRead) {
  const Bytes sq = dos::Squeezed("GAMES\\INF.EXE", Inf());
  const EventRecorder r = ScanBytes(sq, "INF.EQE");
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!INF.EXE", 438}}));
  EXPECT_EQ(r.problems, std::vector<Problem>{});

  // Runs, and the run mark itself: every byte comes back (the checksum
  // holds, the size is the text's).
  Bytes text(3000, 'a');
  text.insert(text.end(), {0x90, 0x90, 7, 7, 7, 7, 7, 0x90, 'b'});
  const EventRecorder t =
      ScanBytes(dos::Squeezed("RUNS.TXT", text), "C", {}, true);
  EXPECT_EQ(t.problems, std::vector<Problem>{});
  EXPECT_EQ(t.bytes, static_cast<std::int64_t>(text.size()));

  Bytes wrong = sq;
  wrong[2] ^= 1;  // the checksum
  EXPECT_EQ(ScanBytes(wrong).problems,
            (std::vector<Problem>{{"C!INF.EXE", R::kUndecodable}}));
}

// Archivers of DOS with no reader here: each is named as a format that
// cannot be read; a text that merely starts alike is no container.
TEST(DosFormats, AnArchiverNoReaderHasIsNamed) {
  const Bytes pad(100, 'x');
  auto with = [&](Bytes head) {
    head.insert(head.end(), pad.begin(), pad.end());
    return head;
  };
  const std::vector<Bytes> unread = {
      with({'H', 'L', 'S', 'Q', 'Z', 1, 0}),  // SQZ
      with({0x1A, 'H', 'P', '%', 0, 0}),      // HYP
      with({'H', 'A', 2, 0, 0x22, 0, 0}),     // HA, two files
      with({0x76, 0xFE, 0x12, 0x34, 'G', 'A', 'M', 'E', '.', 'E', 'X', 'E', 0}),
  };
  for (const Bytes& bytes : unread) {
    EXPECT_EQ(ScanBytes(bytes).problems,
              (std::vector<Problem>{{"C", R::kNoReader}}))
        << bytes[0] << bytes[1];
  }
  for (const std::string text :
       {"HAPPY NEW YEAR, this is no archive at all.",
        "IMD files are ImageDisk's images; this is a text about them."}) {
    const EventRecorder r = ScanBytes(Bytes(text.begin(), text.end()));
    EXPECT_EQ(r.problems, std::vector<Problem>{}) << text;
  }
}

}  // namespace
}  // namespace velk::testing
