// Container marks.
#include "host/containers/container_sniff.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <span>

#include "host/containers/disk_image.h"
#include "host/containers/dos_formats.h"
#include "host/containers/fat_volume.h"
#include "host/containers/partition_table.h"

namespace velk::containers {
namespace {

using Head = std::span<const std::uint8_t>;

// The length is explicit because a mark may hold zero bytes, as the MSCF one does. A mark that
// would reach past the bytes read counts as a mismatch.
bool At(Head h, std::size_t offset, const char* mark, std::size_t length) {
  return h.size() >= offset + length &&
         std::memcmp(h.data() + offset, mark, length) == 0;
}

// Does no bounds check of its own: the caller must know that h holds at + 2 bytes.
std::uint32_t Le16(Head h, std::size_t at) {
  return static_cast<std::uint32_t>(h[at] | h[at + 1] << 8);
}

bool IsArchiveMark(Head h) {
  return At(h, 0, "PK\x03\x04", 4) || At(h, 0, "PK\x05\x06", 4) ||
         At(h, 0, "PK\x07\x08", 4) || At(h, 0, "7z\xBC\xAF\x27\x1C", 6) ||
         At(h, 0, "Rar!\x1A\x07", 6) || At(h, 0, "MSCF\0\0\0\0", 8) ||
         At(h, 257, "ustar", 5) ||
         // LHA: "-lh?-", "-lz?-" after the header's size and checksum.
         ((At(h, 2, "-lh", 3) || At(h, 2, "-lz", 3)) && At(h, 6, "-", 1));
}

bool IsCompressedMark(Head h) {
  return At(h, 0, "\x1F\x8B\x08", 3) || At(h, 0, "BZh", 3) ||
         At(h, 0,
            "\xFD"
            "7zXZ\0",
            6) ||
         At(h, 0, "\x28\xB5\x2F\xFD", 4) || At(h, 0, "\x1F\x9D", 2) ||
         At(h, 0, "LZIP", 4);
}

// An ARJ main header: its mark, a sane size and the CRC-32 that follows.
bool IsArj(Head h) {
  if (!At(h, 0, "\x60\xEA", 2) || h.size() < 4) return false;
  const std::size_t size = Le16(h, 2);
  // Keeps the CRC reads inside h. With a size of 34 the checksum covers bytes 4 to 37 and is
  // itself stored in bytes 38 to 41.
  if (size < 30 || size > 2600 || h.size() < 4 + size + 4) return false;
  const std::uint32_t stored = Le16(h, 4 + size) | Le16(h, 6 + size) << 16;
  return crc32(0, h.data() + 4, static_cast<uInt>(size)) == stored;
}

// An MZ program whose file is longer than the image its header gives.
bool HasOverlay(Head h, std::uint64_t size) {
  if (h.size() < 6 || !(At(h, 0, "MZ", 2) || At(h, 0, "ZM", 2))) return false;
  const std::uint32_t last = Le16(h, 2);
  const std::uint32_t pages = Le16(h, 4);
  if (pages == 0) return false;
  // A nonzero `last` is the number of bytes used in the final page: 3 pages with 144 in the last
  // give 1536 - 368 = 1168, so the file must be longer than 1190 bytes.
  const std::uint64_t image = static_cast<std::uint64_t>(pages) * 512 -
                              (last != 0 ? 512 - (last & 511) : 0);
  return size > image + kSmallestContainer;
}

}  // namespace

ContainerKind Sniff(ByteSource& head, std::uint64_t size) {
  if (size < kSmallestContainer) return ContainerKind::kNone;
  std::array<std::uint8_t, 512> first{};
  const std::int64_t got = head.ReadAt(0, first);
  if (got < static_cast<std::int64_t>(kSmallestContainer)) {
    return ContainerKind::kNone;
  }
  // Cut to the bytes really read, so that the zero fill of a short file is not tested as content.
  const Head h = std::span(first).first(static_cast<std::size_t>(got));
  if (IsArchiveMark(h)) return ContainerKind::kArchive;
  if (IsCompressedMark(h)) return ContainerKind::kCompressed;
  if (IsArj(h)) return ContainerKind::kArj;
  // Must come before the FAT and partition tests: a fixed VHD begins with the virtual disk's own
  // first sector, which those tests could match, taking the footer for disk data.
  if (IsDiskImage(head, size)) return ContainerKind::kDiskImage;
  if (const ContainerKind dos = SniffDosFormat(h, size);
      dos != ContainerKind::kNone) {
    return dos;
  }
  if (ReadFatGeometry(head)) return ContainerKind::kFatVolume;
  if (ReadPartitionTable(head).found) return ContainerKind::kPartitioned;
  std::array<std::uint8_t, 5> iso{};
  if (size >= 32769 + iso.size() && head.ReadExactly(32769, iso) &&
      std::memcmp(iso.data(), "CD001", iso.size()) == 0) {
    return ContainerKind::kArchive;
  }
  // Asked last because an MZ program with extra bytes is weak evidence, and a definite kind must
  // win over it.
  if (HasOverlay(h, size)) return ContainerKind::kMaybeSfx;
  return ContainerKind::kNone;
}

}  // namespace velk::containers
