// The archive and disk-image formats of DOS that our own readers open:
// ARJ (also as a program that extracts itself), ARC, ZOO, the SZDD and KWAJ
// files of COMPRESS.EXE, squeezed files, and ImageDisk and Teledisk floppy
// images (read to a sector image that the FAT reader walks).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/containers/byte_source.h"
#include "host/containers/container_limits.h"
#include "host/containers/container_sniff.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

// kArc, kZoo, kMsCompress, kFloppy, kSqueezed or kUnreadDos (an archiver's
// format that is named, not read) by the first bytes `head` of a file of `size`
// bytes; kNone for none of them.
[[nodiscard]] ContainerKind SniffDosFormat(std::span<const std::uint8_t> head,
                                           std::uint64_t size);

// Reads `source` of `kind` (kArj, kArc, kZoo, kMsCompress, kFloppy,
// kSqueezed, kUnreadDos, or
// kMaybeSfx for an ARJ that extracts itself); `name`: the file's name.
// False only for a kMaybeSfx that holds no ARJ.
bool ReadDosFormat(ContainerKind kind, ByteSource& source,
                   std::string_view name, const ContainerLimits& limits,
                   MemberVisitor& visitor);

}  // namespace velk::containers
