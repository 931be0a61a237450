// Changes to a file of a FAT volume: images made by mtools, changed,
// then read back by our reader, by mtools and by fsck.fat; and images
// whose structure is broken where the change goes, which stay as they
// were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "containers/container_test_support.h"
#include "host/containers/byte_source.h"
#include "host/containers/fat_table.h"
#include "host/containers/fat_volume.h"
#include "host/containers/member_change.h"
#include "host/containers/writable_source.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::testing {
namespace {

using containers::EditResult;
using containers::FatGeometry;
using containers::MemberChange;
using containers::MemberChangeKind;

// Sectors of a partitioned disk image, 512 bytes each, so 32 MiB. The sizes given to mformat below
// follow from it: 65473 is 65536 - 63 and 65410 is 65536 - 126, which makes both partitions run to
// the end of the disk.
constexpr std::uint32_t kDiskSectors = 65536;

// The settings go into this process's own environment, replacing what is there, and stay set for
// later calls. MTOOLSRC at /dev/null keeps a configuration on the host from changing what mtools
// does to the images.
bool RunTool(std::vector<std::string> args) {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  ::setenv("MTOOLSRC", "/dev/null", 1);
  return test::RunTool(std::move(args));
}

Bytes ReadFile(const std::string& path) {
  // A file that can't be opened reads as empty; it shows only where the caller compares the bytes.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}
void WriteFile(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before a tool is started on it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Bytes that no other member holds by chance.
Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (std::uint8_t& b : out) {
    // A linear congruential step. The byte is taken from bits 16 to 23 because the low bits of
    // such a generator repeat after few steps. The same size and seed give the same bytes again,
    // which the tests use to name a file's content without keeping it.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

struct Layout {
  const char* name;
  int bits;
  int partition;                    // 0: a volume alone; 1 primary; 5 logical
  std::vector<std::string> format;  // mformat's options, before "-i"
};

// Where the volume begins: a primary partition at sector 63, a logical
// one 63 sectors past its extended boot record.
std::uint64_t VolumeAt(int partition) {
  // Bytes, not sectors: 32256 for the primary partition, 64512 for the logical one.
  return partition == 0 ? 0 : partition == 1 ? 63 * 512 : 126 * 512;
}

// Sets the partition entry `n` of the boot record at `record`.
void SetPartitionEntry(Bytes& disk, std::size_t record, std::size_t n,
                       std::uint8_t type, std::uint32_t start,
                       std::uint32_t count) {
  // The table starts at byte 446 with 16 bytes an entry: type at 4, first sector at 8, sector
  // count at 12, both little-endian, so a start of 63 is written 3F 00 00 00. The other bytes of
  // the entry keep what they held, zeros on a new disk. A start in an extended boot record counts
  // from that record, not from the disk's beginning.
  const std::size_t e = record + 446 + 16 * n;
  disk[e + 4] = type;
  for (std::size_t i = 0; i < 4; ++i) {
    disk[e + 8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    disk[e + 12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  disk[record + 510] = 0x55;
  disk[record + 511] = 0xAA;
}

// Tests pick layouts by position: 0 is FAT12, 2 is FAT32, 3 is the primary partition, so a new
// layout goes at the end. The list is static because Image keeps a reference to its layout. "-C"
// has mformat create the image file, and is left out where the constructor of Image has already
// written a disk with partitions.
const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> kLayouts = {
      {"fat12", 12, 0, {"-C", "-f", "1440"}},
      {"fat16",
       16,
       0,
       {"-C", "-T", "65536", "-h", "16", "-s", "32", "-c", "4"}},
      {"fat32", 32, 0, {"-C", "-F", "-T", "81920", "-h", "16", "-s", "32"}},
      {"partitioned-fat16",
       16,
       1,
       {"-T", "65473", "-h", "16", "-s", "63", "-H", "63", "-c", "4"}},
      {"logical-fat16",
       16,
       5,
       {"-T", "65410", "-h", "16", "-s", "63", "-H", "126", "-c", "4"}},
  };
  return kLayouts;
}

// An image file made and filled by mtools.
class Image {
 public:
  explicit Image(const Layout& layout) : layout_(layout) {
    path_ = dir_ / "disk.img";
    if (layout.partition != 0) {
      Bytes disk(kDiskSectors * 512ull, 0);
      if (layout.partition == 1) {
        SetPartitionEntry(disk, 0, 0, 0x06, 63, kDiskSectors - 63);
      } else {
        // The extended partition covers the disk from sector 63. The record at that sector then
        // holds one logical volume starting 63 sectors further on, at sector 126 of the disk, the
        // same place VolumeAt(5) gives.
        SetPartitionEntry(disk, 0, 0, 0x05, 63, kDiskSectors - 63);
        SetPartitionEntry(disk, 63 * 512, 0, 0x06, 63, kDiskSectors - 126);
      }
      WriteFile(path_, disk);
    }
    std::vector<std::string> args{"mformat"};
    args.insert(args.end(), layout.format.begin(), layout.format.end());
    args.insert(args.end(), {"-i", Target(), "::"});
    EXPECT_TRUE(RunTool(args)) << "mtools is needed";
  }

  [[nodiscard]] std::string Target() const {
    const std::uint64_t at = VolumeAt(layout_.partition);
    // "@@" and a byte offset is how mtools is told where a volume starts in an image, as in
    // "disk.img@@32256".
    return at != 0 ? path_ + "@@" + std::to_string(at) : path_;
  }
  // The member's path as the look names it.
  [[nodiscard]] std::string Named(const std::string& path) const {
    // The edit is given the whole disk, so its paths name the partition first, as in
    // "PART1/KEEP.COM". Paths for mtools and for Volume go without this prefix, since both start
    // at the volume.
    return layout_.partition != 0
               ? "PART" + std::to_string(layout_.partition) + "/" + path
               : path;
  }

  // Goes through a file on the host, rewritten at each call. The folder is made by one mmd call
  // whose result is dropped, because it may be there from an earlier copy; if it is really
  // lacking, the mcopy after it fails the test. Clusters are handed out in the order of the calls,
  // which some tests count on.
  void Copy(const std::string& name, const Bytes& bytes) {
    const std::string file = dir_ / "member";
    WriteFile(file, bytes);
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) {
      (void)RunTool(
          {"mmd", "-D", "s", "-i", Target(), "::/" + name.substr(0, slash)});
    }
    EXPECT_TRUE(RunTool({"mcopy", "-o", "-i", Target(), file, "::/" + name}));
  }
  void Delete(const std::string& name) {
    EXPECT_TRUE(RunTool({"mdel", "-i", Target(), "::/" + name}));
  }

  [[nodiscard]] Bytes Read() const { return ReadFile(path_); }
  void Write(const Bytes& bytes) const { WriteFile(path_, bytes); }

  // fsck.fat's verdict on the volume, read only: it takes no offset, so a
  // partition is cut out first.
  [[nodiscard]] bool Clean(std::string& report) const {
    // The cut runs from the volume's start to the end of the disk, which is also where both
    // partitions end. "-n" keeps fsck.fat from repairing the image, which would hide the damage
    // looked for.
    std::string volume = path_;
    if (layout_.partition != 0) {
      const Bytes disk = Read();
      volume = dir_ / "volume.img";
      WriteFile(volume, Bytes(disk.begin() + static_cast<std::ptrdiff_t>(
                                                 VolumeAt(layout_.partition)),
                              disk.end()));
    }
    const test::RunResult r =
        test::RunProgram({"/usr/sbin/fsck.fat", "-n", volume});
    report = r.output;
    return r.exit_code == 0;
  }

  // What mtype prints of the file.
  [[nodiscard]] test::RunResult Type(const std::string& name) const {
    test::RunOptions options;
    options.environment = {{"MTOOLS_SKIP_CHECK", "1"},
                           {"MTOOLSRC", "/dev/null"}};
    // The output is compared with the file byte for byte, so messages of mtype must not be mixed
    // into it.
    options.separate_error = true;
    return test::RunProgram({"/usr/bin/mtype", "-i", Target(), "::/" + name},
                            options);
  }

 private:
  // A reference: the Layout has to outlive the Image, as the static ones of Layouts() do.
  const Layout& layout_;
  TempDir dir_;
  std::string path_;
};

// The volume of a disk: the whole image, or its first partition.
struct Volume {
  Bytes& disk;
  std::uint64_t offset;  // of the volume in the disk
  containers::MemorySource whole{disk};
  containers::SliceSource slice{whole, offset, disk.size()};
  FatGeometry geometry = *containers::ReadFatGeometry(slice);
  containers::FatTable fat{slice, geometry};

  // Offsets in a record and in the geometry count from the volume's start; indexing `disk` with
  // them needs this step, or a partitioned layout would be read 32256 or 64512 bytes too early.
  [[nodiscard]] std::uint64_t At(std::uint64_t volume_offset) const {
    return offset + volume_offset;
  }
  // Every file by its path, with its bytes, as the reader gives them.
  std::map<std::string, Bytes> Files() {
    // Problems met on the walk fail the test here, so a file that could only be read in part isn't
    // taken for a good one.
    Collect collect;
    containers::WalkFatVolume(slice, geometry, "", collect);
    EXPECT_TRUE(collect.problems.empty());
    return collect.files;
  }
  // Gives the first file of that path. When there is none the test is marked failed but goes on
  // with an empty record, so the caller needs no check of its own.
  containers::FatFileRecord Record(const std::string& path) {
    Records records;
    containers::ListFatVolume(slice, geometry, "", records);
    for (const auto& r : records.files) {
      if (r.path == path) return r;
    }
    ADD_FAILURE() << "no file " << path;
    return {};
  }
  // Stops at the first step that yields no cluster, be it the end of the chain or a fault in it;
  // the result doesn't tell which.
  std::vector<std::uint32_t> Chain(std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    containers::ChainWalker walker(fat, geometry);
    walker.Start(first);
    std::uint32_t c = 0;
    while (walker.Advance(c) == containers::ChainWalker::Step::kCluster) {
      chain.push_back(c);
    }
    return chain;
  }
  // The 8.3 entry of `path` given the 8.3 name of `as`.
  void Rename(const std::string& path, const std::string& as) {
    // Copies only the 11 bytes of name and extension. First cluster, size and stamp stay those of
    // `path`, so the directory then holds two different files under one short name.
    const auto to = static_cast<std::ptrdiff_t>(At(Record(path).entry_offset));
    const auto from = static_cast<std::ptrdiff_t>(At(Record(as).entry_offset));
    std::copy_n(disk.begin() + from, 11, disk.begin() + to);
  }
  std::uint32_t FreeClusters() {
    std::uint32_t free = 0;
    // Clusters are numbered from 2, so the last one is cluster_count + 1. A FAT entry of 0 marks a
    // free cluster.
    for (std::uint32_t c = 2; c < geometry.cluster_count + 2; ++c) {
      if (fat.Next(c) == 0u) ++free;
    }
    return free;
  }
  [[nodiscard]] std::uint64_t ClusterAt(std::uint32_t c) const {
    return At(containers::ClusterOffset(geometry, c));
  }
  // The FAT's entry of `c` in copy `copy`, written as `value`.
  void SetFat(std::uint32_t copy, std::uint32_t c, std::uint32_t value) {
    const std::uint64_t base =
        At(geometry.fat_offset + copy * geometry.fat_bytes);
    if (geometry.bits == 12) {
      // Two FAT12 entries share three bytes, so entry `c` starts at byte c + c / 2: cluster 4 at
      // byte 6, cluster 5 at byte 7.
      const std::size_t at = static_cast<std::size_t>(base + c + c / 2);
      std::uint32_t pair =
          static_cast<std::uint32_t>(disk[at] | disk[at + 1] << 8);
      // An odd entry is the upper 12 bits of the pair and an even one the lower 12; the remaining
      // 4 bits belong to the neighbour and are kept. For cluster 5 the low nibble of byte 7 is
      // still part of cluster 4's entry. `value` must fit in 12 bits.
      pair = (c & 1) != 0 ? (pair & 0xF) | value << 4 : (pair & 0xF000) | value;
      disk[at] = static_cast<std::uint8_t>(pair);
      disk[at + 1] = static_cast<std::uint8_t>(pair >> 8);
      return;
    }
    // Two bytes for FAT16, four for FAT32, lowest first. On FAT32 this replaces the whole entry,
    // its top four bits included.
    const std::size_t width = static_cast<std::size_t>(geometry.bits) / 8;
    for (std::size_t i = 0; i < width; ++i) {
      disk[static_cast<std::size_t>(base + c * width + i)] =
          static_cast<std::uint8_t>(value >> (8 * i));
    }
  }

 private:
  struct Collect final : containers::MemberVisitor {
    containers::Visit File(const containers::MemberInfo& m,
                           containers::MemberStream& stream) override {
      Bytes bytes, chunk(4096);
      for (;;) {
        std::size_t got = 0;
        const auto status = stream.Read(chunk, got);
        // Any status but kEnd that stops the reading is noted as a problem; what was read up to
        // there is still stored under the path.
        if (status != containers::StreamStatus::kOk) {
          if (status != containers::StreamStatus::kEnd)
            problems.push_back(m.path);
          break;
        }
        bytes.insert(bytes.end(), chunk.begin(),
                     chunk.begin() + static_cast<std::ptrdiff_t>(got));
      }
      files[m.path] = bytes;
      return containers::Visit::kGoOn;
    }
    containers::Visit Other() override { return containers::Visit::kGoOn; }
    containers::Visit Decoded(std::uint64_t) override {
      return containers::Visit::kGoOn;
    }
    void Problem(const std::string& path, NotExaminedReason) override {
      problems.push_back(path);
    }
    std::map<std::string, Bytes> files;
    std::vector<std::string> problems;
  };
  struct Records final : containers::FatRecordSink {
    void File(const containers::FatFileRecord& f) override {
      files.push_back(f);
    }
    void Directory(std::uint32_t) override {}
    std::vector<containers::FatFileRecord> files;
  };
};

// Edits `disk` in place, so callers that need the state from before pass a copy.
EditResult Edit(Bytes& disk, const std::string& path,
                const MemberChange& change) {
  containers::MemoryWritable writable(disk);
  return containers::EditFatMember(writable, path, change);
}

// `checked` is what the member is expected to hold. The edit compares it with the image and
// answers kChanged when they differ.
MemberChange Repair(const Bytes& checked, const Bytes& repaired) {
  return {MemberChangeKind::kRepair, checked, repaired};
}
// Not the same as a repair to no bytes: that keeps the file's entry with size 0, while this
// removes the file.
MemberChange Erase(const Bytes& checked) {
  return {MemberChangeKind::kErase, checked, {}};
}

// Folder and file both have names that don't fit 8.3, so each gets long-name entries beside a
// short name, GAMESF~1 and PAC-MA~1.EXE.
const std::string kMember = "Games Folder/Pac-Man Deluxe.exe";

// An image of a few files around the member, which is infected.
struct Filled {
  explicit Filled(const Layout& layout) : image(layout) {
    image.Copy("KEEP.COM", Noise(3000, 1));
    image.Copy(kMember, member);
    image.Copy("Games Folder/OTHER.EXE", Noise(5000, 2));
    image.Copy("LAST.DAT", Noise(700, 3));
    // A stamp of the infection: the year pushed a century on.
    disk = image.Read();
    Volume v{disk, VolumeAt(layout.partition)};
    const auto at =
        static_cast<std::size_t>(v.At(v.Record(kMember).entry_offset));
    // The time word is 0x6DAF: 13 hours, 45 minutes, 15 two-second units. The date word 0xD2CF
    // holds the year as 105 after 1980 in its top seven bits, then month 6 and day 15.
    disk[at + 22] = 0xAF;  // 13:45:30
    disk[at + 23] = 0x6D;
    disk[at + 24] = 0xCF;  // 2085-06-15
    disk[at + 25] = 0xD2;
    image.Write(disk);
  }
  Image image;
  Bytes member = Sample("M.EXE", "velkor-438", 9000).bytes;
  Bytes disk;
};

struct RepairCase {
  const char* name;
  std::size_t repaired_size;
};

// Repairs the member to several sizes in each layout, then checks the result three ways: with the
// project's reader, with fsck.fat and with mtype. 1024 bytes end on a cluster's end where clusters
// are 512 bytes; in the layouts with "-c 4", of 2048 bytes, they end inside the first.
TEST(FatEdit, RepairLeavesAVolumeThatEveryReaderAccepts) {
  // Sizes that end inside a cluster, on its end, and at nothing.
  const RepairCase cases[] = {{"mid-cluster", 1300},
                              {"two-sectors", 1024},
                              {"one-byte-short", 8999},
                              {"emptied", 0}};
  for (const Layout& layout : Layouts()) {
    for (const RepairCase& c : cases) {
      SCOPED_TRACE(std::string(layout.name) + " " + c.name);
      Filled f(layout);
      Bytes disk = f.disk;
      Volume before{f.disk, VolumeAt(layout.partition)};
      ASSERT_EQ(before.geometry.bits, layout.bits);
      const auto files = before.Files();
      // Taken before the edit, because afterwards the FAT no longer leads to the clusters let go.
      // `before` stays on f.disk while the edit works on the copy.
      const auto chain = before.Chain(before.Record(kMember).first_cluster);
      const std::uint32_t free = before.FreeClusters();
      const Bytes repaired = Noise(c.repaired_size, 7);

      ASSERT_EQ(Edit(disk, f.image.Named(kMember), Repair(f.member, repaired)),
                EditResult::kDone);

      Volume after{disk, VolumeAt(layout.partition)};
      auto expected = files;
      expected[kMember] = repaired;
      EXPECT_EQ(after.Files(), expected);
      const auto record = after.Record(kMember);
      EXPECT_EQ(record.size, repaired.size());
      const std::size_t cb = after.geometry.cluster_bytes;
      // Clusters needed, rounded up: 1300 bytes take 3 of 512 bytes or 1 of 2048, and no bytes
      // take none.
      const std::size_t keep = (repaired.size() + cb - 1) / cb;
      EXPECT_EQ(after.FreeClusters(), free + chain.size() - keep);
      if (keep == 0) {
        // An empty file owns no cluster; an entry with size 0 that still pointed at one would keep
        // it from being free.
        EXPECT_EQ(record.first_cluster, 0u);
      }
      // Nothing of the removed bytes left: zeros from the new end to the
      // end of the last cluster, and in the clusters let go.
      for (std::size_t i = keep == 0 ? 0 : keep - 1; i < chain.size(); ++i) {
        // Only the last cluster kept is checked from the middle. With 1300 bytes in clusters of
        // 512, keep is 3 and cluster index 2 is checked from byte 1300 - 1024 = 276; later ones
        // from 0. When the size ends on a cluster's end, `from` equals `cb` and nothing is left to
        // check in it.
        const std::size_t from = i + 1 == keep ? repaired.size() - i * cb : 0;
        const auto at = static_cast<std::ptrdiff_t>(after.ClusterAt(chain[i]));
        EXPECT_TRUE(
            std::all_of(disk.begin() + at + static_cast<std::ptrdiff_t>(from),
                        disk.begin() + at + static_cast<std::ptrdiff_t>(cb),
                        [](std::uint8_t b) { return b == 0; }))
            << "cluster " << chain[i];
      }
      // Every FAT copy alike.
      const auto fat = [&](std::uint32_t copy) {
        const auto from =
            disk.begin() +
            static_cast<std::ptrdiff_t>(after.At(
                after.geometry.fat_offset + copy * after.geometry.fat_bytes));
        return Bytes(
            from, from + static_cast<std::ptrdiff_t>(after.geometry.fat_bytes));
      };
      EXPECT_EQ(fat(0), fat(1));
      // The stamp's year back a century, its time kept.
      const auto entry =
          static_cast<std::size_t>(after.At(record.entry_offset));
      EXPECT_EQ(disk[entry + 22] | disk[entry + 23] << 8, 0x6DAF);
      // 0xD2CF less 100 << 9, which is 0xC800, gives 0x0ACF: year field 5, with month and day
      // untouched.
      EXPECT_EQ(disk[entry + 24] | disk[entry + 25] << 8, 0x0ACF);  // 1985

      // The tools read the image file, not `disk`, so the edited bytes have to be written out
      // first.
      f.image.Write(disk);
      std::string report;
      EXPECT_TRUE(f.image.Clean(report)) << report;
      const test::RunResult typed = f.image.Type(kMember);
      EXPECT_EQ(typed.exit_code, 0) << typed.error_output;
      EXPECT_EQ(Bytes(typed.output.begin(), typed.output.end()), repaired);
    }
  }
}

TEST(FatEdit, EraseRemovesTheFileAndFreesItsClusters) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    Filled f(layout);
    Bytes disk = f.disk;
    Volume before{f.disk, VolumeAt(layout.partition)};
    auto files = before.Files();
    const auto record = before.Record(kMember);
    const auto chain = before.Chain(record.first_cluster);
    // Without long-name entries the loop over their offsets below would pass having checked
    // nothing.
    ASSERT_FALSE(record.long_name_offsets.empty());
    const std::uint32_t free = before.FreeClusters();

    ASSERT_EQ(Edit(disk, f.image.Named(kMember), Erase(f.member)),
              EditResult::kDone);

    Volume after{disk, VolumeAt(layout.partition)};
    files.erase(kMember);
    EXPECT_EQ(after.Files(), files);
    EXPECT_EQ(after.FreeClusters(), free + chain.size());
    for (const std::uint64_t at : record.long_name_offsets) {
      // 0xE5 in the first byte marks a directory entry as deleted. The long-name entries need it
      // as well as the short one, or they would be left behind with no file to name.
      EXPECT_EQ(disk[static_cast<std::size_t>(after.At(at))], 0xE5);
    }
    EXPECT_EQ(disk[static_cast<std::size_t>(after.At(record.entry_offset))],
              0xE5);
    for (const std::uint32_t c : chain) {
      const auto at = static_cast<std::ptrdiff_t>(after.ClusterAt(c));
      EXPECT_TRUE(std::all_of(disk.begin() + at,
                              disk.begin() + at + after.geometry.cluster_bytes,
                              [](std::uint8_t b) { return b == 0; }));
    }
    f.image.Write(disk);
    std::string report;
    EXPECT_TRUE(f.image.Clean(report)) << report;
    EXPECT_NE(f.image.Type(kMember).exit_code, 0);
  }
}

// The FAT12 entries of a chain of clusters 4, 5, 6, 9, 10, 11: the file
// written into the hole another left, then on past the file after it.
TEST(FatEdit, AFragmentedFat12FileIsCutAlongItsChain) {
  const Layout& layout = Layouts()[0];
  for (const std::size_t size : {1600u, 2000u, 2600u}) {  // ends in 4, 9, 10
    SCOPED_TRACE(size);
    Image image(layout);
    image.Copy("A.DAT", Noise(700, 1));
    image.Copy("B.DAT", Noise(1100, 2));
    image.Copy("C.DAT", Noise(700, 3));
    image.Delete("B.DAT");
    // A.DAT takes clusters 2 and 3, B.DAT 4 to 6, C.DAT 7 and 8. With B.DAT gone, the 3000 bytes
    // need six clusters of 512: the three freed ones, then 9 to 11.
    const Bytes member = Noise(3000, 4);
    image.Copy("M.EXE", member);
    Bytes disk = image.Read();
    Volume before{disk, 0};
    const auto files = before.Files();
    ASSERT_EQ(before.Chain(before.Record("M.EXE").first_cluster),
              (std::vector<std::uint32_t>{4, 5, 6, 9, 10, 11}));
    // 1600 and 2000 bytes need four clusters, so the chain is cut after 9, and 10 and 11 are let
    // go; 2600 bytes need all six. An end mark for 9 goes into FAT bytes 13 and 14, and the low
    // nibble of byte 13 belongs to C.DAT's cluster 8.
    const Bytes repaired = Noise(size, 5);
    ASSERT_EQ(Edit(disk, "M.EXE", Repair(member, repaired)), EditResult::kDone);
    Volume after{disk, 0};
    auto expected = files;
    expected["M.EXE"] = repaired;
    EXPECT_EQ(after.Files(), expected);
    // C.DAT's entries (7, 8) share bytes with the member's in the FAT.
    EXPECT_EQ(after.Chain(after.Record("C.DAT").first_cluster),
              (std::vector<std::uint32_t>{7, 8}));
    image.Write(disk);
    std::string report;
    EXPECT_TRUE(image.Clean(report)) << report;
  }
}

struct RefusedCase {
  const char* name;
  EditResult result;
  // Breaks the image (a volume of `v`) and sets the change.
  std::function<void(Volume& v, std::string& path, MemberChange& change)> setup;
};

TEST(FatEdit, AChangeThatCannotBeMadeLeavesTheImageAsItWas) {
  const Bytes shorter = Noise(100, 9);
  for (const Layout& layout : Layouts()) {
    Filled f(layout);
    Bytes changed_member = f.member;
    // Same size, last byte different: only a comparison that runs to the end of the file notices.
    changed_member.back() ^= 1;
    const Bytes longer(f.member.size() + 1, 0);
    const RefusedCase cases[] = {
        {"checked-byte-differs", EditResult::kChanged,
         [&](Volume&, std::string&, MemberChange& c) {
           c = Repair(changed_member, shorter);
         }},
        {"checked-size-differs", EditResult::kChanged,
         [&](Volume&, std::string&, MemberChange& c) {
           // Only the checked bytes count here, since the loop below sets the kind itself and
           // tries both.
           c = Erase(Bytes(f.member.begin(), f.member.end() - 1));
         }},
        {"repaired-longer", EditResult::kDamaged,
         [&](Volume&, std::string&, MemberChange& c) {
           c = Repair(f.member, longer);
         }},
        {"no-such-file", EditResult::kNotFound,
         [&](Volume&, std::string& path, MemberChange&) {
           path = f.image.Named("Games Folder/NONE.EXE");
         }},
        {"two-of-that-name", EditResult::kNotFound,
         [&](Volume& v, std::string& path, MemberChange& c) {
           // LAST.DAT renamed KEEP.COM, beside it.
           v.Rename("LAST.DAT", "KEEP.COM");
           path = f.image.Named("KEEP.COM");
           // These are KEEP.COM's true bytes, made again from its seed, so the content can't be
           // the reason for refusing: the doubled name is.
           c = Erase(Noise(3000, 1));
         }},
        {"an-8.3-name-behind-a-long-one", EditResult::kNotFound,
         [&](Volume& v, std::string& path, MemberChange&) {
           // The short path now fits two files in the folder. It would find the member if it were
           // the only one, as TheEightThreePathNamesTheFileToo shows.
           v.Rename("Games Folder/OTHER.EXE", kMember);
           path = f.image.Named("GAMESF~1/PAC-MA~1.EXE");
         }},
        {"chain-loops", EditResult::kDamaged,
         [&](Volume& v, std::string&, MemberChange&) {
           const auto chain = v.Chain(v.Record(kMember).first_cluster);
           // Written to every copy of the FAT, so the copies still agree and the loop is the only
           // fault. The last cluster leads back to the second, and the walk would never end by
           // itself.
           for (std::uint32_t copy = 0; copy < v.geometry.fat_count; ++copy)
             v.SetFat(copy, chain.back(), chain[1]);
         }},
        {"chain-past-the-volume", EditResult::kDamaged,
         [&](Volume& v, std::string&, MemberChange&) {
           const auto chain = v.Chain(v.Record(kMember).first_cluster);
           // The highest valid cluster is cluster_count + 1, so this is the first number past the
           // volume.
           v.SetFat(0, chain[2], v.geometry.cluster_count + 2);
         }},
        {"chain-shared-with-another-file", EditResult::kDamaged,
         [&](Volume& v, std::string&, MemberChange&) {
           const auto mine = v.Chain(v.Record(kMember).first_cluster);
           const auto other = v.Chain(v.Record("LAST.DAT").first_cluster);
           // LAST.DAT's chain now runs into the member's last cluster. Zeroing or freeing that
           // cluster for the member would change the other file too.
           v.SetFat(0, other.back(), mine.back());
         }},
        {"entry-inside-another-file", EditResult::kDamaged,
         [&](Volume& v, std::string&, MemberChange&) {
           // KEEP.COM's bytes made the folder's first cluster, which
           // holds the member's entry.
           const std::uint64_t entry = v.Record(kMember).entry_offset;
           // The reverse of ClusterOffset: how many clusters into the data area the entry lies,
           // plus 2 for the first cluster's number. It holds because the entry is in a subfolder,
           // which is stored in clusters like a file.
           const auto folder = static_cast<std::uint32_t>(
               (entry - v.geometry.data_offset) / v.geometry.cluster_bytes + 2);
           const auto at = static_cast<std::size_t>(
               v.At(v.Record("KEEP.COM").entry_offset));
           // A directory entry keeps the low half of the first cluster at byte 26 and the high
           // half at byte 20. The size at byte 28 becomes 32, one directory entry; its upper two
           // bytes are already zero, as the file had 3000 bytes.
           v.disk[at + 26] = static_cast<std::uint8_t>(folder);
           v.disk[at + 27] = static_cast<std::uint8_t>(folder >> 8);
           v.disk[at + 20] = static_cast<std::uint8_t>(folder >> 16);
           v.disk[at + 21] = static_cast<std::uint8_t>(folder >> 24);
           v.disk[at + 28] = 32;
           v.disk[at + 29] = 0;
         }},
        {"chain-short-of-the-size", EditResult::kDamaged,
         [&](Volume& v, std::string&, MemberChange&) {
           const auto chain = v.Chain(v.Record(kMember).first_cluster);
           // An end mark right after the first cluster, while the entry still gives the member's
           // full size, which needs more than one cluster in every layout.
           v.SetFat(0, chain[0],
                    layout.bits == 12   ? 0xFFFu
                    : layout.bits == 16 ? 0xFFFFu
                                        : 0x0FFFFFFFu);
         }},
    };
    for (const RefusedCase& c : cases) {
      SCOPED_TRACE(std::string(layout.name) + " " + c.name);
      Bytes disk = f.disk;
      Volume v{disk, VolumeAt(layout.partition)};
      std::string path = f.image.Named(kMember);
      MemberChange change = Repair(f.member, shorter);
      c.setup(v, path, change);
      // Taken after the setup, as the image must stay as the setup left it, faults included. Both
      // kinds run on the same `disk`, which works only because the first refusal changes nothing.
      const Bytes broken = disk;
      for (const auto kind :
           {MemberChangeKind::kRepair, MemberChangeKind::kErase}) {
        // An erase uses no repaired bytes, and the checked ones are right here, so it would
        // succeed and change the image.
        if (std::string(c.name) == "repaired-longer" &&
            kind == MemberChangeKind::kErase)
          continue;
        change.kind = kind;
        EXPECT_EQ(Edit(disk, path, change), c.result);
        EXPECT_TRUE(disk == broken);
      }
    }
  }
}

// A disk whose reads or writes fail from some point on.
class FailingDisk final : public containers::WritableSource {
 public:
  FailingDisk(Bytes& bytes, bool fail_reads)
      : inner_(bytes), fail_reads_(fail_reads) {}
  [[nodiscard]] std::uint64_t Size() const override { return inner_.Size(); }
  std::int64_t ReadAt(std::uint64_t offset,
                      std::span<std::uint8_t> out) override {
    // The member's data: past the boot sector, the FATs and the directory.
    if (fail_reads_ && offset >= data_from) return -1;
    return inner_.ReadAt(offset, out);
  }
  bool WriteAt(std::uint64_t offset,
               std::span<const std::uint8_t> bytes) override {
    (void)offset;
    (void)bytes;
    // Noted before failing, so the test can tell a refused write from one that was never tried.
    // Writes fail whatever `fail_reads` says.
    wrote = true;
    return false;
  }
  std::uint64_t data_from = 0;
  bool wrote = false;

 private:
  containers::MemoryWritable inner_;
  bool fail_reads_;
};

TEST(FatEdit, AFailedReadOrWriteIsAnIoFailure) {
  const Layout& layout = Layouts()[0];
  Filled f(layout);
  Volume v{f.disk, 0};
  for (const bool fail_reads : {true, false}) {
    SCOPED_TRACE(fail_reads ? "reads" : "writes");
    Bytes disk = f.disk;
    FailingDisk failing(disk, fail_reads);
    // Reads fail from the member's first cluster on, so the file is still found and the failure
    // comes when its content is read. The folder's own cluster lies below that, because Copy makes
    // the folder before the file.
    failing.data_from = v.ClusterAt(v.Record(kMember).first_cluster);
    EXPECT_EQ(containers::EditFatMember(failing, kMember, Erase(f.member)),
              EditResult::kIoFailed);
    // With failing reads the edit has to give up before its first write; with failing writes it
    // must have got as far as trying one.
    EXPECT_EQ(failing.wrote, !fail_reads);
  }
}

TEST(FatEdit, TheEightThreePathNamesTheFileToo) {
  const Layout& layout = Layouts()[0];
  Filled f(layout);
  Bytes disk = f.disk;
  EXPECT_EQ(Edit(disk, "GAMESF~1/PAC-MA~1.EXE", Erase(f.member)),
            EditResult::kDone);
  Volume after{disk, 0};
  EXPECT_EQ(after.Files().count(kMember), 0u);
}

TEST(FatEdit, Fat32KeepsItsFreeCountAndTheTopBitsOfEachEntry) {
  const Layout& layout = Layouts()[2];
  Filled f(layout);
  Bytes disk = f.disk;
  Volume before{disk, 0};
  const auto chain = before.Chain(before.Record(kMember).first_cluster);
  // Bits the FAT32 entry keeps for itself, on a cluster that is let go.
  const std::size_t top = static_cast<std::size_t>(before.geometry.fat_offset) +
                          chain.back() * 4 + 3;
  // The byte at offset 3 of a FAT32 entry holds the four reserved bits in its upper half. The
  // chain's last cluster is used because a repair to 10 bytes keeps only the first. Once it is
  // freed, the lower half must be 0 and the upper half unchanged, hence 0xF0.
  disk[top] |= 0xF0;
  ASSERT_EQ(Edit(disk, kMember, Repair(f.member, Noise(10, 1))),
            EditResult::kDone);
  EXPECT_EQ(disk[top], 0xF0);
  // Bytes 48 and 49 of the boot sector give the number of the information sector, and the free
  // count is at byte 488 of it: for sector 1, byte 1000 of the disk. The count stored there must
  // match the one taken from the FAT itself.
  const std::size_t info =
      512 * static_cast<std::size_t>(disk[48] | disk[49] << 8) + 488;
  Volume after{disk, 0};
  EXPECT_EQ(
      static_cast<std::uint32_t>(disk[info] | disk[info + 1] << 8 |
                                 disk[info + 2] << 16 | disk[info + 3] << 24),
      after.FreeClusters());
}

TEST(FatEdit, Fat32LeavesAnUnknownFreeCountUnknown) {
  Filled f(Layouts()[2]);
  Bytes disk = f.disk;
  const std::size_t info =
      512 * static_cast<std::size_t>(disk[48] | disk[49] << 8) + 488;
  // All bits set means that the count is not known. Adding the freed clusters to it would wrap
  // round to a small number that looks real: 18 more would give 17.
  std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(info), 4, 0xFF);
  ASSERT_EQ(Edit(disk, kMember, Erase(f.member)), EditResult::kDone);
  EXPECT_TRUE(std::all_of(disk.begin() + static_cast<std::ptrdiff_t>(info),
                          disk.begin() + static_cast<std::ptrdiff_t>(info + 4),
                          [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(FatEdit, APartitionThatOverlapsAnotherIsNotWritten) {
  const Layout& layout = Layouts()[3];
  Filled f(layout);
  Bytes disk = f.disk;
  // A second entry over the end of the first partition.
  const std::size_t e = 446 + 16;
  // The second entry covers sectors 32768 to 36863, inside the first partition, which runs from 63
  // to 65535. The change is refused although the member's own volume is intact.
  disk[e + 4] = 0x06;
  disk[e + 8] = 0x00;
  disk[e + 9] = 0x80;  // sector 32768
  disk[e + 12] = 0x00;
  disk[e + 13] = 0x10;  // 4096 sectors
  const Bytes broken = disk;
  EXPECT_EQ(Edit(disk, f.image.Named(kMember), Erase(f.member)),
            EditResult::kDamaged);
  EXPECT_TRUE(disk == broken);
  // The table has no third partition, so the path leads nowhere, and that is told apart from the
  // overlap.
  EXPECT_EQ(Edit(disk, "PART3/" + kMember, Erase(f.member)),
            EditResult::kNotFound);
}

// The writable sources keep every write inside their bytes.
TEST(WritableSource, WritesStayInsideTheSource) {
  const TempDir dir;
  const std::string path = dir / "file";
  WriteFile(path, Bytes(64, 1));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Bytes memory(64, 1);
  containers::FdWritable file(fd, 64);
  containers::MemoryWritable held(memory);
  for (containers::WritableSource* source :
       std::vector<containers::WritableSource*>{&file, &held}) {
    // 100 bytes are asked for from offset 16 of 64, so 48 remain.
    containers::WritableSlice slice(*source, 16, 100);  // cut at the end
    EXPECT_EQ(slice.Size(), 48u);
    const Bytes two{7, 8};
    // The last place where two bytes fit: 46 + 2 is 48, the slice's size. They land at 16 + 46 =
    // 62 in the source, where they are read back below. One byte further is refused whole, not cut
    // short.
    EXPECT_TRUE(slice.WriteAt(46, two));
    EXPECT_FALSE(slice.WriteAt(47, two));
    EXPECT_FALSE(source->WriteAt(63, two));
    // Offset plus length wraps round to 1 here, so a bound check that simply adds the two would
    // let the write through.
    EXPECT_FALSE(source->WriteAt(~0ull, two));
    Bytes back(2);
    EXPECT_TRUE(source->ReadExactly(62, back));
    EXPECT_EQ(back, two);
  }
  ::close(fd);
  // Both sources were given the same writes, so file and memory must agree in length as well as
  // content: a refused write that had made the file longer would show here.
  EXPECT_EQ(ReadFile(path), memory);
}

}  // namespace
}  // namespace velk::testing
