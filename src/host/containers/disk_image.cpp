// The readers of virtual machine disk images.
#include "host/containers/disk_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace velk::containers {
namespace {

// Recognizes VHD, QCOW2 and VMDK images and presents the virtual disk inside as a plain
// ByteSource. OpenDiskImage picks the format through OpenAny, whose openers check the header
// fields, load the top-level table and build a disk object. Reads then go through
// MappedDisk::ReadAt, which asks the format's Map where each stretch of the disk lies and either
// copies it from the file or fills in zeros. The second-level tables of QCOW2 and VMDK are read on
// demand, with the latest one kept. The header checks must come before any shift, division or
// allocation that uses those fields.
constexpr std::size_t kSector = 512;
constexpr std::uint32_t kUnallocated32 = 0xFFFFFFFF;

// VHD: a 512-byte footer ("conectix") at the end, copied at the start of
// a dynamic disk, whose header ("cxsparse") points at the block table.
constexpr std::array<std::uint8_t, 8> kVhdCookie{'c', 'o', 'n', 'e',
                                                 'c', 't', 'i', 'x'};
constexpr std::array<std::uint8_t, 8> kVhdSparseCookie{'c', 'x', 's', 'p',
                                                       'a', 'r', 's', 'e'};
constexpr std::uint32_t kVhdFixed = 2;
constexpr std::uint32_t kVhdDynamic = 3;
constexpr std::size_t kVhdHeaderSize = 1024;
constexpr std::uint32_t kMaxVhdBatEntries = 1u << 20;  // 2 TiB of 2 MiB
constexpr std::uint32_t kMinVhdBlockBytes = 4096;
constexpr std::uint32_t kMaxVhdBlockBytes = 256u << 20;

// QCOW2: a header ("QFI\xfb"), an L1 table of L2 tables of clusters.
constexpr std::array<std::uint8_t, 4> kQcowMagic{'Q', 'F', 'I', 0xFB};
constexpr std::size_t kQcowHeaderSize = 104;
constexpr std::uint32_t kMinQcowClusterBits = 9;
constexpr std::uint32_t kMaxQcowClusterBits = 21;
constexpr std::uint32_t kMaxQcowL1Entries = 1u << 22;
// Keeps bits 9 to 55 of a table entry, which hold the file offset; the flags sit in the bits
// cleared at both ends.
constexpr std::uint64_t kQcowOffsetMask = 0x00FFFFFFFFFFFE00ull;
constexpr std::uint64_t kQcowCompressed = 1ull << 62;
constexpr std::uint64_t kQcowZeroCluster = 1;
constexpr std::uint64_t kQcowDirtyBit = 1;  // readable all the same

// VMDK sparse extent: a header ("KDMV"), a grain directory of grain
// tables of grains.
constexpr std::array<std::uint8_t, 4> kVmdkMagic{'K', 'D', 'M', 'V'};
constexpr std::size_t kVmdkHeaderSize = 512;
constexpr std::uint32_t kVmdkCompressedGrains = 1u << 16;
constexpr std::uint32_t kVmdkMarkers = 1u << 17;
constexpr std::uint64_t kMaxVmdkGrainSectors = 2048;
constexpr std::uint32_t kMaxVmdkTableEntries = 4096;
constexpr std::uint32_t kMaxVmdkDirectoryEntries = 1u << 22;

// VHD and QCOW2 fields are big-endian, VMDK fields little-endian (Le below). Neither helper checks
// that at + n lies inside b.
std::uint64_t Be(std::span<const std::uint8_t> b, std::size_t at,
                 std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}
std::uint64_t Le(std::span<const std::uint8_t> b, std::size_t at,
                 std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i > 0; --i) v = v << 8 | b[at + i - 1];
  return v;
}
bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

template <std::size_t N>
bool Starts(std::span<const std::uint8_t> b,
            const std::array<std::uint8_t, N>& m) {
  return b.size() >= N && std::equal(m.begin(), m.end(), b.begin());
}

// A table of `count` entries of `width` bytes at `offset`, inside the file.
bool ReadTable(ByteSource& file, std::uint64_t offset, std::uint64_t count,
               std::size_t width, std::vector<std::uint8_t>& out) {
  // Cannot overflow, since the callers cap `count` first. The test against the file's size comes
  // before the resize, so a header cannot ask for more memory than the file has bytes. Subtracting
  // the offset, once it is known to fit, avoids an overflowing sum.
  const std::uint64_t bytes = count * width;
  if (offset > file.Size() || bytes > file.Size() - offset) return false;
  out.resize(static_cast<std::size_t>(bytes));
  return file.ReadExactly(offset, out);
}

// A virtual disk whose bytes lie in runs of the file, or read as zeros.
class MappedDisk : public ByteSource {
 public:
  MappedDisk(ByteSource& file, std::uint64_t size) : file_(file), size_(size) {}
  [[nodiscard]] std::uint64_t Size() const override { return size_; }

  // Splits a request at run boundaries, since neighbouring parts of the disk may lie far apart in
  // the file. With 4096-byte clusters, 1000 bytes at offset 4000 become a piece of 96 and one of
  // 904. Returns 0 at the end of the disk, the count so far when a later piece fails, and -1 when
  // the first one does.
  std::int64_t ReadAt(std::uint64_t offset,
                      std::span<std::uint8_t> out) override {
    if (offset >= size_) return 0;
    out = out.first(static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size(), size_ - offset)));
    std::size_t done = 0;
    while (done < out.size()) {
      Run run;
      if (!Map(offset + done, run))
        return done == 0 ? -1 : static_cast<std::int64_t>(done);
      const auto piece =
          out.subspan(done, static_cast<std::size_t>(std::min<std::uint64_t>(
                                out.size() - done, run.length)));
      if (run.zero) {
        std::fill(piece.begin(), piece.end(), std::uint8_t{0});
      } else if (!file_.ReadExactly(run.file_offset, piece)) {
        return done == 0 ? -1 : static_cast<std::int64_t>(done);
      }
      done += piece.size();
    }
    return static_cast<std::int64_t>(done);
  }

 protected:
  struct Run {
    bool zero = true;
    std::uint64_t file_offset = 0;
    // A length of zero would keep the loop in ReadAt from advancing.
    std::uint64_t length = 0;  // at least 1
  };
  // Where the byte `offset` (< Size()) lies, and how far its run goes;
  // false when the image's tables break there.
  virtual bool Map(std::uint64_t offset, Run& run) = 0;

  // Held by reference: the image file must outlive the disk opened on it.
  ByteSource& file_;

 private:
  std::uint64_t size_;
};

class VhdDynamic final : public MappedDisk {
 public:
  VhdDynamic(ByteSource& file, std::uint64_t size,
             std::vector<std::uint8_t> bat, std::uint32_t block_bytes)
      : MappedDisk(file, size),
        bat_(std::move(bat)),
        block_bytes_(block_bytes) {
    // Each block begins with its sector bitmap, whole sectors of it.
    const std::uint64_t bitmap = (block_bytes / kSector + 7) / 8;
    bitmap_bytes_ = (bitmap + kSector - 1) / kSector * kSector;
  }

 private:
  bool Map(std::uint64_t offset, Run& run) override {
    const std::uint64_t block = offset / block_bytes_;
    const std::uint64_t in_block = offset % block_bytes_;
    run.length = block_bytes_ - in_block;
    if (block * 4 + 4 > bat_.size()) return false;
    const auto sector = static_cast<std::uint32_t>(
        Be(bat_, static_cast<std::size_t>(block * 4), 4));
    run.zero = sector == kUnallocated32;
    // The table gives the sector where the bitmap starts, so the data begins bitmap_bytes_ later.
    // For an unallocated block the result means nothing, and ReadAt ignores it because run.zero is
    // set.
    run.file_offset =
        static_cast<std::uint64_t>(sector) * kSector + bitmap_bytes_ + in_block;
    return true;
  }

  std::vector<std::uint8_t> bat_;
  std::uint64_t block_bytes_;
  std::uint64_t bitmap_bytes_ = 0;
};

class Qcow2 final : public MappedDisk {
 public:
  Qcow2(ByteSource& file, std::uint64_t size, std::vector<std::uint8_t> l1,
        std::uint32_t cluster_bits)
      : MappedDisk(file, size),
        l1_(std::move(l1)),
        cluster_bits_(cluster_bits),
        l2_(std::size_t{1} << cluster_bits) {}

 private:
  // Walks two levels. With 16 cluster bits an L2 table holds 8192 entries and covers 512 MiB, so
  // disk offset 512 MiB + 1234h is cluster 8192: L1 entry 1, L2 entry 0, 1234h bytes into the
  // cluster. A zero pointer at either level means the cluster reads as zeros.
  bool Map(std::uint64_t offset, Run& run) override {
    const std::uint64_t cluster_bytes = 1ull << cluster_bits_;
    const std::uint64_t l2_entries = cluster_bytes / 8;
    const std::uint64_t cluster = offset >> cluster_bits_;
    const std::uint64_t in_cluster = offset & (cluster_bytes - 1);
    run.length = cluster_bytes - in_cluster;
    const std::uint64_t l1_index = cluster / l2_entries;
    if (l1_index * 8 + 8 > l1_.size()) return false;
    const std::uint64_t l2_at =
        Be(l1_, static_cast<std::size_t>(l1_index * 8), 8) & kQcowOffsetMask;
    run.zero = true;
    if (l2_at == 0) return true;
    if (l2_at != l2_offset_) {
      // Cleared before the read, because a failed read may leave l2_ partly overwritten, and it
      // must not then pass for the old table. Zero can mean "none held", as a zero l2_at has
      // already returned.
      l2_offset_ = 0;
      if (!file_.ReadExactly(l2_at, l2_)) return false;
      l2_offset_ = l2_at;
    }
    const std::uint64_t entry =
        Be(l2_, static_cast<std::size_t>(cluster % l2_entries * 8), 8);
    // Failing here makes ReadAt stop short instead of handing compressed bytes over as disk
    // content. It must precede the masking, which would drop the flag.
    if ((entry & kQcowCompressed) != 0) return false;  // not decoded here
    const std::uint64_t at = entry & kQcowOffsetMask;
    if (at == 0 || (entry & kQcowZeroCluster) != 0) return true;
    run.zero = false;
    run.file_offset = at + in_cluster;
    return true;
  }

  std::vector<std::uint8_t> l1_;
  std::uint32_t cluster_bits_;
  std::vector<std::uint8_t> l2_;  // the L2 table read last
  std::uint64_t l2_offset_ = 0;
};

class VmdkSparse final : public MappedDisk {
 public:
  VmdkSparse(ByteSource& file, std::uint64_t size, std::vector<std::uint8_t> gd,
             std::uint64_t grain_bytes, std::uint32_t table_entries)
      : MappedDisk(file, size),
        gd_(std::move(gd)),
        grain_bytes_(grain_bytes),
        table_entries_(table_entries),
        gt_(static_cast<std::size_t>(table_entries) * 4) {}

 private:
  // The same two-level walk as in Qcow2, but the entries are 4-byte sector numbers, multiplied by
  // kSector to give file offsets.
  bool Map(std::uint64_t offset, Run& run) override {
    const std::uint64_t grain = offset / grain_bytes_;
    const std::uint64_t in_grain = offset % grain_bytes_;
    run.length = grain_bytes_ - in_grain;
    const std::uint64_t table = grain / table_entries_;
    if (table * 4 + 4 > gd_.size()) return false;
    const std::uint64_t gt_sector =
        Le(gd_, static_cast<std::size_t>(table * 4), 4);
    run.zero = true;
    if (gt_sector == 0) return true;
    if (gt_sector != gt_sector_) {
      // Forgets the held table first, so that a failed read cannot leave damaged contents under a
      // valid number.
      gt_sector_ = 0;
      if (!file_.ReadExactly(gt_sector * kSector, gt_)) return false;
      gt_sector_ = gt_sector;
    }
    const std::uint64_t sector =
        Le(gt_, static_cast<std::size_t>(grain % table_entries_ * 4), 4);
    if (sector <= 1) return true;  // unallocated, or a grain of zeros
    run.zero = false;
    run.file_offset = sector * kSector + in_grain;
    return true;
  }

  std::vector<std::uint8_t> gd_;
  std::uint64_t grain_bytes_;
  std::uint64_t table_entries_;
  std::vector<std::uint8_t> gt_;  // the grain table read last
  std::uint64_t gt_sector_ = 0;
};

// Damaged is for fields that contradict each other or the file, Unread for a variant not supported
// here. A successful result also carries kNoReader, so test `disk` and not the reason.
OpenedDisk Damaged() { return {nullptr, NotExaminedReason::kDamaged}; }
OpenedDisk Unread() { return {nullptr, NotExaminedReason::kNoReader}; }

OpenedDisk OpenVhdDynamic(ByteSource& file,
                          std::span<const std::uint8_t> footer) {
  const std::uint64_t size = Be(footer, 48, 8);
  const std::uint64_t header_at = Be(footer, 16, 8);
  std::array<std::uint8_t, kVhdHeaderSize> h{};
  if (size == 0 || size > kMaxVirtualDiskBytes ||
      !file.ReadExactly(header_at, h) ||
      !Starts(std::span(h), kVhdSparseCookie)) {
    return Damaged();
  }
  const std::uint64_t table_at = Be(h, 16, 8);
  const auto entries = static_cast<std::uint32_t>(Be(h, 28, 4));
  const auto block_bytes = static_cast<std::uint32_t>(Be(h, 32, 4));
  // The table must cover the whole disk: 5 MiB in 2 MiB blocks needs at least 3 entries. With both
  // factors capped, the product stays within 2^48.
  if (!PowerOfTwo(block_bytes) || block_bytes < kMinVhdBlockBytes ||
      block_bytes > kMaxVhdBlockBytes || entries > kMaxVhdBatEntries ||
      static_cast<std::uint64_t>(entries) * block_bytes < size) {
    return Damaged();
  }
  std::vector<std::uint8_t> bat;
  if (!ReadTable(file, table_at, entries, 4, bat)) return Damaged();
  return {std::make_unique<VhdDynamic>(file, size, std::move(bat), block_bytes),
          NotExaminedReason::kNoReader};
}

OpenedDisk OpenVhd(ByteSource& file, std::span<const std::uint8_t> footer,
                   bool at_end) {
  const auto type = static_cast<std::uint32_t>(Be(footer, 60, 4));
  // A fixed disk has its footer only at the end, while a dynamic one is recognized by the copy at
  // its start; other pairings are not read. FooterAtEnd has already required two sectors, so the
  // subtraction below leaves at least one.
  if (type == kVhdFixed && at_end) {
    // The disk's bytes as they are, ahead of the footer.
    return {std::make_unique<SliceSource>(file, 0, file.Size() - kSector),
            NotExaminedReason::kNoReader};
  }
  if (type == kVhdDynamic && !at_end) return OpenVhdDynamic(file, footer);
  return Unread();  // a differencing disk needs its parent
}

OpenedDisk OpenQcow2(ByteSource& file, std::span<const std::uint8_t> h) {
  const auto version = Be(h, 4, 4);
  const std::uint64_t backing = Be(h, 8, 8);
  const auto cluster_bits = static_cast<std::uint32_t>(Be(h, 20, 4));
  const std::uint64_t size = Be(h, 24, 8);
  const std::uint64_t crypt = Be(h, 32, 4);
  const auto l1_entries = static_cast<std::uint32_t>(Be(h, 36, 4));
  const std::uint64_t l1_at = Be(h, 40, 8);
  if (version != 2 && version != 3) return Unread();
  // A backing file, encryption and features unknown here: not read.
  if (backing != 0 || crypt != 0) return Unread();
  // Version 3 adds a field of feature bits that a reader must understand. Any bit but the dirty
  // one could change how the tables are read, so the image is refused.
  if (version == 3 && (Be(h, 72, 8) & ~kQcowDirtyBit) != 0) return Unread();
  if (cluster_bits < kMinQcowClusterBits ||
      cluster_bits > kMaxQcowClusterBits || size == 0 ||
      size > kMaxVirtualDiskBytes || l1_entries > kMaxQcowL1Entries) {
    return Damaged();
  }
  // The disk bytes one L1 entry covers: entries in an L2 table times the cluster size. 9 cluster
  // bits give 64 * 512 = 32 KiB, 21 give 2^39 bytes. The range check above must come first, as it
  // bounds both shifts.
  const std::uint64_t per_l1 = (1ull << cluster_bits) / 8 << cluster_bits;
  if (static_cast<std::uint64_t>(l1_entries) * per_l1 < size) return Damaged();
  std::vector<std::uint8_t> l1;
  if (!ReadTable(file, l1_at, l1_entries, 8, l1)) return Damaged();
  return {std::make_unique<Qcow2>(file, size, std::move(l1), cluster_bits),
          NotExaminedReason::kNoReader};
}

OpenedDisk OpenVmdk(ByteSource& file, std::span<const std::uint8_t> h) {
  const auto flags = static_cast<std::uint32_t>(Le(h, 8, 4));
  const std::uint64_t capacity = Le(h, 12, 8);
  const std::uint64_t grain = Le(h, 20, 8);
  const auto table_entries = static_cast<std::uint32_t>(Le(h, 44, 4));
  const std::uint64_t gd_sector = Le(h, 56, 8);
  // Stream-optimized extents hold compressed grains: not read here.
  if ((flags & (kVmdkCompressedGrains | kVmdkMarkers)) != 0) return Unread();
  // The limits are divided by kSector instead of the fields being multiplied, so a huge field
  // cannot wrap around and pass. The zero tests also protect the divisions below and in Map.
  if (capacity == 0 || capacity > kMaxVirtualDiskBytes / kSector ||
      !PowerOfTwo(grain) || grain > kMaxVmdkGrainSectors ||
      table_entries == 0 || table_entries > kMaxVmdkTableEntries ||
      gd_sector > file.Size() / kSector) {
    return Damaged();
  }
  const std::uint64_t per_table = grain * table_entries;
  // Rounded up, so a partly used last table counts. Grains of 128 sectors and 512 entries give
  // 65536 sectors a table, so a capacity of 100000 sectors needs 2.
  const std::uint64_t tables = (capacity + per_table - 1) / per_table;
  if (tables > kMaxVmdkDirectoryEntries) return Damaged();
  std::vector<std::uint8_t> gd;
  if (!ReadTable(file, gd_sector * kSector, tables, 4, gd)) return Damaged();
  return {std::make_unique<VmdkSparse>(file, capacity * kSector, std::move(gd),
                                       grain * kSector, table_entries),
          NotExaminedReason::kNoReader};
}

bool FooterAtEnd(ByteSource& file, std::uint64_t size,
                 std::array<std::uint8_t, kSector>& footer) {
  return size >= 2 * kSector && file.ReadExactly(size - kSector, footer) &&
         Starts(std::span(footer), kVhdCookie);
}

}  // namespace

// Takes the whole size as an argument because the footer is looked for by it. A file shorter than
// one sector is never an image.
bool IsDiskImage(ByteSource& file, std::uint64_t size) {
  std::array<std::uint8_t, kSector> head{};
  const std::int64_t got = file.ReadAt(0, head);
  if (got >= static_cast<std::int64_t>(kSector)) {
    const std::span<const std::uint8_t> h(head);
    if (Starts(h, kVhdCookie) || Starts(h, kQcowMagic) ||
        Starts(h, kVmdkMagic)) {
      return true;
    }
  }
  // Reuses `head` as the footer's buffer; the start of the file is no longer needed.
  return FooterAtEnd(file, size, head);
}

namespace {

OpenedDisk OpenAny(ByteSource& file) {
  std::array<std::uint8_t, kSector> head{};
  if (!file.ReadExactly(0, head)) return Damaged();
  const std::span<const std::uint8_t> h(head);
  static_assert(kQcowHeaderSize <= kSector && kVmdkHeaderSize <= kSector);
  // The start is tested before the end: a dynamic VHD has the cookie in both places and must be
  // opened from the copy at the start.
  if (Starts(h, kVhdCookie)) return OpenVhd(file, h, false);
  if (Starts(h, kQcowMagic)) return OpenQcow2(file, h);
  if (Starts(h, kVmdkMagic)) return OpenVmdk(file, h);
  std::array<std::uint8_t, kSector> footer{};
  if (FooterAtEnd(file, file.Size(), footer))
    return OpenVhd(file, footer, true);
  return Unread();
}

}  // namespace

OpenedDisk OpenDiskImage(ByteSource& file) {
  OpenedDisk opened = OpenAny(file);
  // Unallocated parts take no room in the file, so a small image can declare an enormous disk; the
  // ratio limits how much reading one file can cause. Dividing the virtual size avoids the
  // overflow that multiplying the file's size could bring.
  if (opened.disk &&
      opened.disk->Size() / kMaxVirtualToFileRatio > file.Size()) {
    return {nullptr, NotExaminedReason::kTooLarge};
  }
  return opened;
}

}  // namespace velk::containers
