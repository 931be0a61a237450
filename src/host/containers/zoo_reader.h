// ZOO archives, read by a decoder of our own: stored, LZW (9 to 13 bits)
// and LH5 members, each one's CRC-16 checked; deleted entries passed
// over as ZOO itself does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/containers/byte_source.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

// The archive header's tag and the offset of its first entry.
[[nodiscard]] bool IsZoo(std::span<const std::uint8_t> head);

// Hands every file of the archive to `visitor`; members decode in memory
// up to `member_bytes`.
void ReadZoo(ByteSource& source, std::size_t member_bytes,
             MemberVisitor& visitor);

}  // namespace velk::containers
