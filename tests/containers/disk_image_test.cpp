// Virtual machine disk images: made by qemu-img from the sample builder's
// FAT images, read through to their files; images that are not read are
// named; hostile tables cost nothing past the file.
#include "host/containers/disk_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "containers/container_test_support.h"
#include "host/containers/byte_source.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::testing {
namespace {

using samples::ContainerFormat;
using R = NotExaminedReason;

// `raw` converted by qemu-img to `format` with `options` ("" for none).
Bytes Convert(const Bytes& raw, const std::string& format,
              const std::string& options) {
  const TempDir dir;
  const std::string in = dir.Path() + "/raw.img";
  const std::string out = dir.Path() + "/disk";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()),
             static_cast<std::streamsize>(raw.size()));
  std::vector<std::string> args = {"qemu-img", "convert", "-f",
                                   "raw",      "-O",      format};
  if (!options.empty()) args.insert(args.end(), {"-o", options});
  args.insert(args.end(), {in, out});
  EXPECT_TRUE(test::RunTool(args)) << "qemu-img (qemu-utils) is needed";
  std::ifstream file(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

const Bytes& Floppy() {
  static const Bytes kImage = MakeContainer(
      ContainerFormat::kFloppy, {Sample("Games/Long Name.exe", "velkor-438"),
                                 Sample("INF.COM", "com-velkor-666")});
  return kImage;
}

const Bytes& HardDisk() {
  static const Bytes kImage = MakeContainer(
      ContainerFormat::kHardDisk, {Sample("DOS/GAME.EXE", "velkor-511")});
  return kImage;
}

struct ImageCase {
  const char* format;
  const char* options;
};

const ImageCase kRead[] = {
    {"vpc", "subformat=dynamic"},  {"vpc", "subformat=fixed"},
    {"qcow2", "compat=1.1"},       {"qcow2", "compat=0.10"},
    {"qcow2", "cluster_size=512"}, {"vmdk", "subformat=monolithicSparse"},
};

TEST(DiskImages, EveryImageIsReadToItsFiles) {
  for (const ImageCase& c : kRead) {
    SCOPED_TRACE(std::string(c.format) + " " + c.options);
    const EventRecorder floppy =
        ScanBytes(Convert(Floppy(), c.format, c.options));
    EXPECT_TRUE(floppy.problems.empty());
    EXPECT_EQ(floppy.found,
              (std::vector<Found>{{"C!INF.COM", 666},
                                  {"C!Games/Long Name.exe", 438}}));
    const EventRecorder disk =
        ScanBytes(Convert(HardDisk(), c.format, c.options));
    EXPECT_TRUE(disk.problems.empty());
    EXPECT_EQ(disk.found, (std::vector<Found>{{"C!PART1/DOS/GAME.EXE", 511}}));
  }
}

// A flat VMDK is a descriptor (text, no data) beside its extent, a raw
// disk: the extent is read as any raw disk image.
TEST(DiskImages, AFlatVmdkExtentIsReadAsARawDisk) {
  const TempDir dir;
  const std::string in = dir.Path() + "/raw.img";
  const std::string out = dir.Path() + "/disk.vmdk";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(HardDisk().data()),
             static_cast<std::streamsize>(HardDisk().size()));
  ASSERT_TRUE(test::RunTool({"qemu-img", "convert", "-f", "raw", "-O", "vmdk",
                             "-o", "subformat=monolithicFlat", in, out}));
  std::ifstream descriptor(out, std::ios::binary);
  EXPECT_TRUE(ScanBytes({std::istreambuf_iterator<char>(descriptor), {}})
                  .problems.empty());
  std::ifstream extent(dir.Path() + "/disk-flat.vmdk", std::ios::binary);
  EXPECT_EQ(ScanBytes({std::istreambuf_iterator<char>(extent), {}}).found,
            (std::vector<Found>{{"C!PART1/DOS/GAME.EXE", 511}}));
}

// Subformats that are not read are named, never passed as clean.
TEST(DiskImages, ImagesNotReadAreNamed) {
  const ImageCase unread[] = {
      {"qcow2", "compression_type=zlib"},  // made compressed below
      {"vmdk", "subformat=streamOptimized"},
  };
  for (const ImageCase& c : unread) {
    SCOPED_TRACE(c.format);
    Bytes image;
    if (std::string(c.format) == "qcow2") {
      const TempDir dir;
      const std::string in = dir.Path() + "/raw.img";
      const std::string out = dir.Path() + "/disk";
      std::ofstream(in, std::ios::binary)
          .write(reinterpret_cast<const char*>(Floppy().data()),
                 static_cast<std::streamsize>(Floppy().size()));
      ASSERT_TRUE(test::RunTool(
          {"qemu-img", "convert", "-c", "-f", "raw", "-O", "qcow2", in, out}));
      std::ifstream file(out, std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(file), {});
    } else {
      image = Convert(Floppy(), c.format, c.options);
    }
    const EventRecorder r = ScanBytes(image);
    EXPECT_TRUE(r.found.empty());
    EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", R::kNoReader}}));
  }
}

void Set(Bytes& b, std::size_t at, std::uint64_t v, std::size_t n, bool big) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t shift = 8 * (big ? n - 1 - i : i);
    b[at + i] = static_cast<std::uint8_t>(v >> shift);
  }
}

// Headers whose tables or sizes pass the file or the bounds: named as
// damaged (or, for what is not read here, as without a reader), with
// nothing allocated for them.
TEST(DiskImages, HostileHeadersAreRefused) {
  const Bytes qcow = Convert(Floppy(), "qcow2", "");
  const Bytes vhd = Convert(Floppy(), "vpc", "");
  const Bytes vmdk = Convert(Floppy(), "vmdk", "");
  const std::size_t vhd_header = 512;  // where qemu-img puts it
  const struct {
    const char* flaw;
    const Bytes* image;
    std::size_t at;
    std::uint64_t value;
    std::size_t width;
    bool big;
    R reason;
  } cases[] = {
      {"qcow2 L1 of 2^22 entries past the file", &qcow, 36, 1u << 22, 4, true,
       R::kDamaged},
      {"qcow2 L1 past the bound", &qcow, 36, 0xFFFFFFFF, 4, true, R::kDamaged},
      {"qcow2 L1 table past the file", &qcow, 40, 1ull << 40, 8, true,
       R::kDamaged},
      {"qcow2 L1 too small for the size", &qcow, 24, 1ull << 40, 8, true,
       R::kDamaged},
      {"qcow2 size past 2 TiB", &qcow, 24, 1ull << 50, 8, true, R::kDamaged},
      {"qcow2 clusters of 4 MiB", &qcow, 20, 22, 4, true, R::kDamaged},
      {"qcow2 backing file", &qcow, 8, 0x200, 8, true, R::kNoReader},
      {"qcow2 encrypted", &qcow, 32, 1, 4, true, R::kNoReader},
      {"qcow2 version 4", &qcow, 4, 4, 4, true, R::kNoReader},
      {"vhd differencing", &vhd, 60, 4, 4, true, R::kNoReader},
      {"vhd header past the file", &vhd, 16, 1ull << 40, 8, true, R::kDamaged},
      {"vhd block table of 2^20 entries", &vhd, vhd_header + 28, 1u << 20, 4,
       true, R::kDamaged},
      {"vhd block table past the bound", &vhd, vhd_header + 28, 1u << 21, 4,
       true, R::kDamaged},
      {"vhd blocks of 3 KiB", &vhd, vhd_header + 32, 3072, 4, true,
       R::kDamaged},
      {"vhd size past its blocks", &vhd, 48, 1ull << 40, 8, true, R::kDamaged},
      {"vmdk capacity past 2 TiB", &vmdk, 12, 1ull << 40, 8, false,
       R::kDamaged},
      {"vmdk grain directory past the file", &vmdk, 56, 1ull << 30, 8, false,
       R::kDamaged},
      {"vmdk tables of 2^20 entries", &vmdk, 44, 1u << 20, 4, false,
       R::kDamaged},
      {"vmdk grains of 3 sectors", &vmdk, 20, 3, 8, false, R::kDamaged},
      {"vmdk compressed", &vmdk, 8, 1u << 16, 4, false, R::kNoReader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flaw);
    Bytes image = *c.image;
    Set(image, c.at, c.value, c.width, c.big);
    const EventRecorder r = ScanBytes(image);
    EXPECT_TRUE(r.found.empty());
    EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", c.reason}}));
  }
}

// An L1 entry whose L2 table lies past the file's end: the disk reads
// fail there, and the image, holding no volume that can be read, is named.
TEST(DiskImages, ATablePastTheFileNamesTheImage) {
  Bytes qcow = Convert(Floppy(), "qcow2", "");
  std::uint64_t l1 = 0;
  for (std::size_t i = 40; i < 48; ++i) l1 = l1 << 8 | qcow[i];
  ASSERT_LT(l1 + 8, qcow.size());
  Set(qcow, static_cast<std::size_t>(l1), (1ull << 40) | (1ull << 63), 8, true);
  const EventRecorder r = ScanBytes(qcow);
  EXPECT_TRUE(r.found.empty());
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", R::kNoReader}}));
}

// A virtual disk thousands of times its file's size is not opened: what
// the FAT reader keeps for its clusters would pass the file's size.
TEST(DiskImages, ADiskFarLargerThanItsFileIsNamed) {
  for (const char* format : {"qcow2", "vpc", "vmdk"}) {
    SCOPED_TRACE(format);
    const TempDir dir;
    const std::string path = dir.Path() + "/disk";
    ASSERT_TRUE(
        test::RunTool({"qemu-img", "create", "-q", "-f", format, path, "1T"}));
    std::ifstream file(path, std::ios::binary);
    const Bytes image{std::istreambuf_iterator<char>(file), {}};
    ASSERT_LT(image.size() * containers::kMaxVirtualToFileRatio, 1ull << 40);
    EXPECT_EQ(ScanBytes(image).problems,
              (std::vector<Problem>{{"C", R::kTooLarge}}));
  }
}

// A sparse image holds a file far larger than itself (a floppy image of
// mostly zeros, read whole to be opened): the bytes read out of its disk
// count against the image's own size, as decoded bytes do.
TEST(DiskImages, BytesOfASparseDiskCountAgainstTheImagesSize) {
  const Bytes disk =
      MakeContainer(ContainerFormat::kHardDisk, {{"INNER.IMA", Floppy()}});
  const Bytes qcow = Convert(disk, "qcow2", "");
  ASSERT_LT(qcow.size(), Floppy().size());
  containers::ContainerLimits limits;
  limits.inflate_ratio = 1;
  limits.inflate_ratio_floor = 0;
  const EventRecorder r = ScanBytes(qcow, "C", limits);
  EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", R::kInflatesTooFar}}));
  // The same image under the real limits is read whole.
  EXPECT_TRUE(ScanBytes(qcow).problems.empty());
}

}  // namespace
}  // namespace velk::testing
