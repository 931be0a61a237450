// Long file names of FAT volumes: the names mtools writes, shown in the
// chains of members with their 8.3 names noted beside them, and broken
// long-name entries falling back to the 8.3 name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "containers/container_test_support.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/fat_volume.h"
#include "host/containers/member_chain.h"

namespace velk::testing {
namespace {

using samples::ContainerFormat;

// The links noted for every detection of a scan.
class LinkRecorder final : public MemberEvents {
 public:
  // The note is held by reference, so it must outlive the recorder and be the same object the
  // scanner is given.
  explicit LinkRecorder(containers::MemberChainNote& note) : note_(note) {}
  void Member(std::int64_t) override {}
  void Infected(const PathText& chain, const Verdict&) override {
    // A detection without a matching note still adds an entry, so the indexes into links stay in
    // step with the order of detections.
    links.push_back(note_.Take(chain).value_or(
        std::vector<containers::MemberLink>{{"(not noted)", {}}}));
  }
  void NotExamined(const PathText&, NotExaminedReason) override {}
  std::vector<std::vector<containers::MemberLink>> links;

 private:
  containers::MemberChainNote& note_;
};

TEST(FatLongNames, MembersAreNamedByTheirLongNames) {
  // 254 characters at 13 to a piece: 19 pieces hold 247, and the last 7 need a twentieth.
  const std::string longest = std::string(250, 'x') + ".exe";  // 20 pieces
  // The string literals are split after \xaf because a hex escape would otherwise take the "c" of
  // "code" as another digit.
  const Bytes floppy = MakeContainer(
      ContainerFormat::kFloppy,
      {Sample("Games Folder/Pac-Man Deluxe.exe", "velkor-438"),
       Sample("\xc3\x9cn\xc3\xaf"
              "code \xe2\x98\xba.com",
              "com-velkor-666"),
       Sample(longest, "velkor-511"), Sample("PLAIN.EXE", "velkor-434")});
  const EventRecorder r = ScanBytes(floppy);
  EXPECT_TRUE(r.problems.empty());
  // Order matters in this comparison: the root directory's own files come first, and the file in
  // the folder last, although it was given first.
  EXPECT_EQ(r.found,
            (std::vector<Found>{{"C!\xc3\x9cn\xc3\xaf"
                                 "code \xe2\x98\xba.com",
                                 666},
                                {"C!" + longest, 511},
                                {"C!PLAIN.EXE", 434},
                                {"C!Games Folder/Pac-Man Deluxe.exe", 438}}));

  // The JSON links carry the 8.3 path where it differs.
  containers::MemberChainNote note;
  // The recorder takes from the same note that the scanner below fills.
  LinkRecorder recorder(note);
  containers::MemorySource source(floppy);
  containers::ContainerScanner scanner(
      recorder, false, {}, containers::SharedArchiveLibrary(), &note);
  scanner.Scan(source, "/t/D.IMA", "D.IMA", 1);
  ASSERT_EQ(recorder.links.size(), 4u);
  // Link 0 is the scanned file itself and link 1 the member in it; the outer index follows the
  // order of the detections above.
  EXPECT_EQ(recorder.links[2][1].path, "PLAIN.EXE");
  EXPECT_EQ(recorder.links[2][1].short_path, "");
  EXPECT_EQ(recorder.links[3][1].path, "Games Folder/Pac-Man Deluxe.exe");
  // The folder and the file each have their own 8.3 name, so the short path differs in both parts.
  EXPECT_EQ(recorder.links[3][1].short_path, "GAMESF~1/PAC-MA~1.EXE");
}

// The root directory of a floppy holding one long-named file, whose
// long-name entries (two pieces) and 8.3 entry the cases break.
struct LongNamed {
  Bytes image;
  std::size_t root = 0;

  // Directory entries are 32 bytes each. The pointer leads into image and is void once that is
  // resized or replaced.
  std::uint8_t* Slot(std::size_t n) { return image.data() + root + n * 32; }
  // Character `i` (0..12) of the piece in slot `n`.
  void SetChar(std::size_t n, std::size_t i, std::uint16_t c) {
    // The 13 UTF-16 units lie in runs of 5, 6 and 2; the gaps hold the attribute (11), type (12),
    // checksum (13) and cluster field (26).
    static constexpr std::size_t kAt[] = {1,  3,  5,  7,  9,  14, 16,
                                          18, 20, 22, 24, 28, 30};
    // Units are stored low byte first: 0xD83D becomes 3D D8.
    Slot(n)[kAt[i]] = static_cast<std::uint8_t>(c);
    Slot(n)[kAt[i] + 1] = static_cast<std::uint8_t>(c >> 8);
  }
};

LongNamed MakeLongNamed() {
  LongNamed f{MakeContainer(ContainerFormat::kFloppy,
                            {Sample("A Longer Name Here.exe", "velkor-438")}),
              0};
  containers::MemorySource source(f.image);
  // The offset comes from the image's own boot sector, so the slots follow whatever layout the
  // floppy was made with.
  f.root = static_cast<std::size_t>(
      containers::ReadFatGeometry(source)->root_offset);
  return f;
}

TEST(FatLongNames, BrokenLongNamesFallBackToTheShortName) {
  {
    // The cases below edit fixed slots, so this layout is checked first. The name has 22
    // characters: slot 1 holds "A Longer Name" and slot 0 " Here.exe".
    LongNamed f = MakeLongNamed();
    // As mtools wrote it: the last piece first, then piece 1, then 8.3.
    ASSERT_EQ(f.Slot(0)[0], 0x42);
    ASSERT_EQ(f.Slot(1)[0], 0x01);
    ASSERT_EQ(f.Slot(0)[11], 0x0F);
    ASSERT_EQ(std::memcmp(f.Slot(2), "ALONGE~1EXE", 11), 0);
  }
  const std::string long_chain = "C!A Longer Name Here.exe";
  const std::string short_chain = "C!ALONGE~1.EXE";
  // Flaws in the sequence or checksums give the 8.3 name, while an unfit character is only
  // replaced and the rest of the long name kept.
  const struct {
    const char* flaw;
    std::function<void(LongNamed&)> apply;
    std::string chain;
  } cases[] = {
      {"none", [](LongNamed&) {}, long_chain},
      {"one piece's checksum differs", [](LongNamed& f) { f.Slot(1)[13] ^= 1; },
       short_chain},
      {"both pieces of another 8.3 name",
       [](LongNamed& f) {
         // Both checksums change alike, so the pieces still agree with each other and only the
         // comparison with the 8.3 entry can tell.
         f.Slot(0)[13] ^= 1;
         f.Slot(1)[13] ^= 1;
       },
       short_chain},
      {"a piece deleted", [](LongNamed& f) { f.Slot(1)[0] = 0xE5; },
       short_chain},
      {"pieces out of order",
       [](LongNamed& f) {
         std::swap_ranges(f.Slot(0), f.Slot(0) + 32, f.Slot(1));
       },
       short_chain},
      {"the first piece not marked last",
       [](LongNamed& f) { f.Slot(0)[0] = 0x02; }, short_chain},
      {"a piece missing from the count",
       [](LongNamed& f) { f.Slot(0)[0] = 0x43; }, short_chain},
      {"more pieces than a name can have",
       [](LongNamed& f) { f.Slot(0)[0] = 0x40 | 21; }, short_chain},
      {"piece number 0", [](LongNamed& f) { f.Slot(0)[0] = 0x40; },
       short_chain},
      {"a control character", [](LongNamed& f) { f.SetChar(1, 0, 0x1B); },
       "C!? Longer Name Here.exe"},
      {"a path separator", [](LongNamed& f) { f.SetChar(1, 1, '/'); },
       "C!A?Longer Name Here.exe"},
      {"a lone surrogate", [](LongNamed& f) { f.SetChar(1, 0, 0xD800); },
       "C!\xef\xbf\xbd Longer Name Here.exe"},
      {"a surrogate pair",
       [](LongNamed& f) {
         // The pair encodes U+1F600: 0x10000 + (0x3D << 10) + 0x200. It takes the place of "A" and
         // the space, so "Longer" follows directly.
         f.SetChar(1, 0, 0xD83D);
         f.SetChar(1, 1, 0xDE00);
       },
       "C!\xf0\x9f\x98\x80Longer Name Here.exe"},
      {"the name \"..\"",
       [](LongNamed& f) {
         f.SetChar(1, 0, '.');
         f.SetChar(1, 1, '.');
         // The zero unit ends the name after the two dots.
         f.SetChar(1, 2, 0);
       },
       short_chain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flaw);
    // Each case edits its image in place, so each starts from a fresh one.
    LongNamed f = MakeLongNamed();
    c.apply(f);
    const EventRecorder r = ScanBytes(f.image);
    EXPECT_TRUE(r.problems.empty());
    // Whatever the flaw, the file is still detected once; only the name in its chain changes.
    EXPECT_EQ(r.found, (std::vector<Found>{{c.chain, 438}}));
  }
}

}  // namespace
}  // namespace velk::testing
