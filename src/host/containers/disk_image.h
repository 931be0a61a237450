// Virtual machine disk images, read as the disk they hold: VHD (fixed and
// dynamic), QCOW2 (versions 2 and 3, without a backing file, encryption
// or compressed clusters) and VMDK (monolithic sparse; a flat extent is a
// raw disk read as one already). Each is opened as a source of the
// virtual disk's bytes, unallocated parts reading as zeros, for the
// partition-table and FAT readers. Every table is bounded by a named
// constant and must lie inside the file before it is read; the virtual
// size is bounded too, so an image costs no more memory than its tables.
#pragma once

#include <cstdint>
#include <memory>

#include "core/platform/verdict.h"
#include "host/containers/byte_source.h"

namespace velk::containers {

// The largest virtual disk opened (the VHD format's own limit), and its
// size against the image file's: what the FAT reader keeps per cluster
// (a bit for each 512 bytes at most) then stays within the file's size.
inline constexpr std::uint64_t kMaxVirtualDiskBytes = 2ull << 40;
inline constexpr std::uint64_t kMaxVirtualToFileRatio = 4096;

// Whether the file is one of these images, by its marks: at its start,
// or (a fixed VHD) its footer in the last 512 bytes.
[[nodiscard]] bool IsDiskImage(ByteSource& file, std::uint64_t size);

struct OpenedDisk {
  std::unique_ptr<ByteSource> disk;  // null: not read, for `reason`
  NotExaminedReason reason = NotExaminedReason::kNoReader;
};

// The virtual disk of `file`, which must outlive it.
[[nodiscard]] OpenedDisk OpenDiskImage(ByteSource& file);

}  // namespace velk::containers
