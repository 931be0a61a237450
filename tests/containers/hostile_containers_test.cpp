// Containers made to exhaust or mislead the look inside: a boot sector
// that declares a volume far larger than its image, archives that fan out
// inside each other, member names beyond ASCII or that cannot be read,
// and a disk of several extended partitions.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "containers/container_test_support.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/fat_volume.h"
#include "host/containers/member_chain.h"

namespace velk::testing {
namespace {

using containers::ContainerLimits;
using samples::ContainerEntry;
using samples::ContainerFormat;
using R = NotExaminedReason;

void Set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}

// ---- a volume larger than its image ----------------------------------------

// A FAT32 boot sector and the first sector of its FAT, 8 KiB in all, that
// declare 2^32-1 sectors of one cluster each and a FAT with an entry for
// every one: what is kept per declared cluster would be half a gigabyte.
Bytes FatGeometryBomb() {
  Bytes image(8192, 0);
  image[0] = 0xEB;
  image[1] = 0x58;
  image[2] = 0x90;
  Set16(image, 11, 512);         // bytes per sector
  image[13] = 1;                 // sectors per cluster
  Set16(image, 14, 1);           // reserved sectors
  image[16] = 1;                 // one FAT
  image[21] = 0xF8;              // media
  Set32(image, 32, 0xFFFFFFFF);  // sectors
  Set32(image, 36, 1u << 25);    // sectors per FAT
  Set32(image, 44, 2);           // root directory cluster
  image[510] = 0x55;
  image[511] = 0xAA;
  image[512] = 0xF8;  // the FAT begins with the media byte
  return image;
}

// The address space of this process now, in bytes.
std::uint64_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// In a child: runs `look` with an address space that may grow by
// `headroom` bytes at most, and ends with 0 when it returned true (an
// allocation past the bound ends it with an uncaught std::bad_alloc).
template <typename Look>
[[noreturn]] void RunBounded(std::uint64_t headroom, Look look) {
  const auto limit = static_cast<rlim_t>(AddressSpace() + headroom);
  struct rlimit bound {};
  bound.rlim_cur = limit;
  bound.rlim_max = limit;
  if (::setrlimit(RLIMIT_AS, &bound) != 0) std::_Exit(2);
  std::_Exit(look() ? 0 : 1);
}

TEST(HostileContainers, FatGeometryBombIsBoundByTheImagesSize) {
  const Bytes bomb = FatGeometryBomb();
  containers::MemorySource source(bomb);
  const auto g = containers::ReadFatGeometry(source);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->bits, 32);
  EXPECT_GT(g->cluster_count, 4000000000u);
  // Its data region begins far past the 8 KiB: no cluster has a byte.
  EXPECT_EQ(g->readable_clusters, 0u);

  // A real floppy has all its clusters; one cut short keeps those before
  // the cut, the last of them partly.
  Bytes floppy = MakeContainer(ContainerFormat::kFloppy, {});
  containers::MemorySource whole(floppy);
  const auto full = containers::ReadFatGeometry(whole);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->readable_clusters, full->cluster_count);
  floppy.resize(static_cast<std::size_t>(full->data_offset) +
                10 * full->cluster_bytes + 1);
  containers::MemorySource cut(floppy);
  EXPECT_EQ(containers::ReadFatGeometry(cut)->readable_clusters, 11u);

  // The look at it, alone and as 40 members of a ZIP, within 128 MiB more
  // address space: it names each volume as damaged (its root directory
  // lies past the image's end).
  std::vector<ContainerEntry> many;
  std::vector<Problem> expected;
  for (int i = 1; i <= 40; ++i) {
    many.push_back({"B" + std::to_string(i) + ".IMA", bomb});
    expected.push_back({"C!B" + std::to_string(i) + ".IMA", R::kDamaged});
  }
  const Bytes zip = MakeContainer(ContainerFormat::kZip, many);
  ASSERT_LT(zip.size(), 100u << 10);
  const auto look = [&] {
    return ScanBytes(bomb).problems ==
               std::vector<Problem>{{"C", R::kDamaged}} &&
           ScanBytes(zip).problems == expected;
  };
  EXPECT_EXIT(RunBounded(128u << 20, look), ::testing::ExitedWithCode(0), "");
}

// ---- archives that fan out inside each other -------------------------------

// ZIPs `width` wide nested `depth` levels: the innermost holds an infected
// A.EXE and clean programs, each other one `width` copies of the level
// below (Z1.ZIP, Z2.ZIP...).
Bytes FanOut(int width, int depth) {
  std::vector<ContainerEntry> leaf = {Sample("A.EXE", "velkor-438")};
  for (int i = 1; i < width; ++i) {
    leaf.push_back(Sample("B" + std::to_string(i) + ".EXE", "clean-mz"));
  }
  Bytes level = MakeContainer(ContainerFormat::kZip, leaf);
  for (int d = 1; d < depth; ++d) {
    std::vector<ContainerEntry> copies;
    for (int i = 1; i <= width; ++i) {
      copies.push_back({"Z" + std::to_string(i) + ".ZIP", level});
    }
    level = MakeContainer(ContainerFormat::kZip, copies);
  }
  return level;
}

// Each limit of the whole file made small, so that the fan-out passes it
// long before any limit of one container: the file is named once, what
// came before is still found, and nothing after is looked at.
TEST(HostileContainers, NestedFanOutStopsAtTheLimitsOfTheWholeFile) {
  const Bytes fan = FanOut(4, 4);  // 4 + 16 + 64 containers, 256 programs
  const EventRecorder all = ScanBytes(fan);
  EXPECT_EQ(all.problems, std::vector<Problem>{});
  EXPECT_EQ(all.found.size(), 64u);
  EXPECT_EQ(all.members, 4 + 16 + 64 + 256);

  struct Case {
    const char* limit;
    ContainerLimits limits;
    R reason;
  };
  Case cases[] = {{"members", {}, R::kTooMany},
                  {"decoded bytes", {}, R::kInflatesTooFar},
                  {"containers opened", {}, R::kTooMany}};
  cases[0].limits.total_members = 30;
  cases[1].limits.total_inflated_bytes = 60000;
  cases[2].limits.nested_containers = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const EventRecorder r = ScanBytes(fan, "C", c.limits);
    EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", c.reason}}));
    ASSERT_FALSE(r.found.empty());
    EXPECT_EQ(r.found[0], (Found{"C!Z1.ZIP!Z1.ZIP!Z1.ZIP!A.EXE", 438}));
    EXPECT_LT(r.found.size(), 64u);
    EXPECT_LT(r.members, all.members);
  }
  // The limits count from each file's start: the scanner that passed
  // one on a file starts the next file afresh.
  ContainerLimits small;
  small.total_members = 30;
  EventRecorder events;
  containers::MemorySource source(fan);
  containers::ContainerScanner scanner(events, false, small);
  scanner.Scan(source, "C", "C", 1);
  scanner.Scan(source, "D", "D", 1);
  EXPECT_EQ(events.problems,
            (std::vector<Problem>{{"C", R::kTooMany}, {"D", R::kTooMany}}));
}

// ---- member names ----------------------------------------------------------

TEST(HostileContainers, Utf8MemberNamesAreReadInZipAnd7z) {
  const std::vector<ContainerEntry> members = {
      Sample("CAF\xc3\x89.EXE", "velkor-438"),
      Sample("\xe6\x97\xa5\xe6\x9c\xac.EXE", "velkor-666"),
      Sample("GAMES/\xc3\x9c"
             "BER.COM",
             "velkor-511")};
  for (const ContainerFormat format :
       {ContainerFormat::kZip, ContainerFormat::k7z}) {
    SCOPED_TRACE(static_cast<int>(format));
    const Bytes archive = MakeContainer(format, members);
    if (format == ContainerFormat::kZip) {
      // The names are marked as UTF-8 (bit 11 of the local header's flags).
      ASSERT_NE(archive[7] & 0x08, 0);
    }
    for (const bool all_files : {false, true}) {
      const EventRecorder r = ScanBytes(archive, "C", {}, all_files);
      EXPECT_EQ(r.found,
                (std::vector<Found>{{"C!CAF\xc3\x89.EXE", 438},
                                    {"C!\xe6\x97\xa5\xe6\x9c\xac.EXE", 666},
                                    {"C!GAMES/\xc3\x9c"
                                     "BER.COM",
                                     511}}));
      EXPECT_EQ(r.problems, std::vector<Problem>{});
    }
  }
}

// A ZIP that marks as UTF-8 a name that is not: the name cannot be had,
// and the member is checked all the same, under "?", never under the
// container's own name.
TEST(HostileContainers, AMemberWhoseNameCannotBeReadIsStillChecked) {
  Bytes zip = MakeContainer(ContainerFormat::kZipStored,
                            {Sample("XY.EXE", "velkor-438")});
  for (std::size_t at = 0; at + 4 <= zip.size(); ++at) {
    const bool local = std::memcmp(&zip[at], "PK\x03\x04", 4) == 0;
    const bool central = std::memcmp(&zip[at], "PK\x01\x02", 4) == 0;
    if (!local && !central) continue;
    const std::size_t flags = at + (local ? 6 : 8);
    const std::size_t name = at + (local ? 30 : 46);
    ASSERT_EQ(std::memcmp(&zip[name], "XY.EXE", 6), 0);
    zip[flags + 1] |= 0x08;
    zip[name] = 0xFF;
    zip[name + 1] = 0xFE;
  }
  for (const bool all_files : {false, true}) {
    const EventRecorder r = ScanBytes(zip, "C", {}, all_files);
    EXPECT_EQ(r.found, (std::vector<Found>{{"C!?", 438}}));
    EXPECT_EQ(r.members, 1);
  }
}

// Each event's chain is noted link by link just before it: the file's
// path, then each member's path inside its container.
TEST(HostileContainers, EventsNoteTheirChainLinkByLink) {
  class Recorder final : public MemberEvents {
   public:
    explicit Recorder(containers::MemberChainNote& note) : note_(note) {}
    void Member(std::int64_t) override {}
    void Infected(const PathText& chain, const Verdict&) override {
      Take(chain);
    }
    void NotExamined(const PathText& chain, NotExaminedReason) override {
      Take(chain);
    }
    std::vector<std::vector<std::string>> links;

   private:
    void Take(const PathText& chain) {
      const auto noted = note_.Take(chain);
      std::vector<std::string> paths;
      for (const auto& link : noted.value_or(
               std::vector<containers::MemberLink>{{"(not noted)", {}}})) {
        paths.push_back(link.path);
      }
      links.push_back(std::move(paths));
    }
    containers::MemberChainNote& note_;
  };
  const Bytes floppy = MakeContainer(ContainerFormat::kFloppy,
                                     {Sample("GAMES/PAC.EXE", "velkor-434")});
  const Bytes zip = MakeContainer(
      ContainerFormat::kZip,
      {{"A!B/DISK.IMA", floppy},
       {"OLD.ZIP", MakeContainer(ContainerFormat::kZipEncrypted,
                                 {Sample("X.EXE", "clean-mz")})}});
  containers::MemberChainNote note;
  Recorder recorder(note);
  containers::MemorySource source(zip);
  containers::ContainerScanner scanner(
      recorder, false, {}, containers::SharedArchiveLibrary(), &note);
  scanner.Scan(source, "/t/X!Y.ZIP", "X!Y.ZIP", 1);
  using Links = std::vector<std::string>;
  EXPECT_EQ(recorder.links,
            (std::vector<Links>{{"/t/X!Y.ZIP", "A!B/DISK.IMA", "GAMES/PAC.EXE"},
                                {"/t/X!Y.ZIP", "OLD.ZIP", "X.EXE"}}));
  // A note is taken once, and only by the event it names.
  note.Set(PathText("/t/A"), {{"/t/A", {}}});
  EXPECT_FALSE(note.Take(PathText("/t/B")).has_value());
  EXPECT_FALSE(note.Take(PathText("/t/A")).has_value());
}

// ---- extended partitions ---------------------------------------------------

constexpr std::uint32_t kFloppySectors = 2880;

// A partition entry of the boot record at `record` (sector 0 or an EBR).
void PutEntry(Bytes& disk, std::uint32_t record, int slot, std::uint8_t type,
              std::uint32_t start, std::uint32_t count) {
  const std::size_t e =
      record * 512u + 446 + static_cast<std::size_t>(slot) * 16;
  disk[e + 4] = type;
  Set32(disk, e + 8, start);
  Set32(disk, e + 12, count);
  disk[record * 512u + 510] = 0x55;
  disk[record * 512u + 511] = 0xAA;
}

// A disk of two extended partitions of two logical FAT12 partitions each,
// a floppy image in each; the second extended entry names the first's
// chain again when `same_chain`.
Bytes ExtendedPartitions(bool same_chain) {
  const char* programs[] = {"A.EXE", "B.EXE", "C.EXE", "D.EXE"};
  const char* kinds[] = {"velkor-434", "velkor-438", "velkor-511",
                         "velkor-513"};
  const std::uint32_t extended_sectors = 2 * (1 + kFloppySectors);
  Bytes disk((1 + 2 * extended_sectors) * 512u, 0);
  for (int x = 0; x < 2; ++x) {
    const std::uint32_t base =
        1 + static_cast<std::uint32_t>(x) * extended_sectors;
    PutEntry(disk, 0, x, 0x05, same_chain ? 1 : base, extended_sectors);
    for (int l = 0; l < 2; ++l) {
      const std::uint32_t ebr =
          base + static_cast<std::uint32_t>(l) * (1 + kFloppySectors);
      PutEntry(disk, ebr, 0, 0x01, 1, kFloppySectors);
      if (l == 0)
        PutEntry(disk, ebr, 1, 0x05, 1 + kFloppySectors, 1 + kFloppySectors);
      const int n = x * 2 + l;
      const Bytes floppy = MakeContainer(ContainerFormat::kFloppy,
                                         {Sample(programs[n], kinds[n])});
      std::copy(floppy.begin(), floppy.end(),
                disk.begin() + static_cast<std::ptrdiff_t>((ebr + 1) * 512u));
    }
  }
  return disk;
}

TEST(HostileContainers, LogicalPartitionsAreNumberedOnAcrossExtendedOnes) {
  const EventRecorder r = ScanBytes(ExtendedPartitions(false));
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!PART5/A.EXE", 434},
                                         {"C!PART6/B.EXE", 438},
                                         {"C!PART7/C.EXE", 511},
                                         {"C!PART8/D.EXE", 513}}));
  EXPECT_EQ(r.problems, std::vector<Problem>{});
  // Two extended entries of one chain: its partitions are looked at once,
  // and the table named as damaged.
  const EventRecorder twice = ScanBytes(ExtendedPartitions(true));
  EXPECT_EQ(twice.found, (std::vector<Found>{{"C!PART5/A.EXE", 434},
                                             {"C!PART6/B.EXE", 438}}));
  EXPECT_EQ(twice.problems, (std::vector<Problem>{{"C", R::kDamaged}}));
}

// ---- a decoder's dictionary ------------------------------------------------

// An lzip header names the dictionary its decoder allocates whole before
// a byte is decoded; past the limit the stream is named, not decoded.
TEST(HostileContainers, AnLzipDictionaryPastTheLimitIsNotAllocated) {
  const struct {
    std::uint8_t coded;  // the header's dictionary byte
    bool refused;
  } cases[] = {
      {0x1A, false},  // 64 MiB: the limit itself
      {0x7B, true},   // 2^27 less 3/16: 104 MiB
      {0x1D, true},   // 512 MiB, lzip's largest
      {0x0C, false},  // 4 KiB, lzip's smallest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.coded));
    Bytes stream = {'L', 'Z', 'I', 'P', 1, c.coded};
    stream.resize(64, 0);
    const EventRecorder events = ScanBytes(stream, "C.LZ");
    const bool refused = events.problems.size() == 1 &&
                         events.problems[0].reason == R::kInflatesTooFar;
    EXPECT_EQ(refused, c.refused);
    EXPECT_TRUE(events.found.empty());
  }
}

}  // namespace
}  // namespace velk::testing
