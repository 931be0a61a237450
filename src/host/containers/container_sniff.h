// Which container a file is, by its content alone: the marks and the
// structure at its start (and, for ISO 9660, at 32 KiB), never its name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/containers/byte_source.h"

namespace velk::containers {

enum class ContainerKind : std::uint8_t {
  kNone,
  kArchive,      // ZIP, 7z, RAR, CAB, LHA, TAR, ISO 9660 (libarchive)
  kCompressed,   // a gzip, bzip2, xz, zstd, lzip or compress stream
  kMaybeSfx,     // an MZ program with bytes past its image: perhaps an
                 // archive that extracts itself; only a reader can tell
  kArj,          // ARJ (dos_formats.h, as the three below)
  kArc,          // ARC
  kZoo,          // ZOO
  kMsCompress,   // SZDD or KWAJ, of COMPRESS.EXE
  kFloppy,       // an ImageDisk or Teledisk floppy image
  kSqueezed,     // a squeezed file (README.DQC)
  kUnreadDos,    // SQZ, HYP, HA, CP/M's crunched files: named, not read
  kFatVolume,    // a FAT boot sector at the start: a floppy image
  kPartitioned,  // a partition table: a hard-disk image
  kDiskImage     // a VHD, QCOW2 or VMDK image (disk_image.h)
};

// Bytes enough to tell every kind from the start of a file.
inline constexpr std::size_t kSniffBytes = 36 * 1024;
// Nothing smaller is any of these containers.
inline constexpr std::uint64_t kSmallestContainer = 22;

// `head`: the file, or at least its first min(size, kSniffBytes) bytes;
// `size`: the file's whole size.
[[nodiscard]] ContainerKind Sniff(ByteSource& head, std::uint64_t size);

}  // namespace velk::containers
