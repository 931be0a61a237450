// ARC archives, read by a decoder of our own: stored (methods 1 and 2),
// packed (3: runs of a byte), squeezed (4: Huffman, then runs), crunched
// (8: LZW of 9 to 12 bits, then runs) and squashed (9: LZW of 9 to 13
// bits), each member's CRC-16 checked. Other methods (the old crunches
// 5 to 7, and the later formats' own) are named, not examined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/containers/byte_source.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

// A first header that holds together: the mark, a method, a name of
// printable characters and sizes within the file.
[[nodiscard]] bool LooksLikeArc(std::span<const std::uint8_t> head,
                                std::uint64_t size);

// Hands every file of the archive to `visitor`; members decode in memory
// up to `member_bytes`.
void ReadArc(ByteSource& source, std::size_t member_bytes,
             MemberVisitor& visitor);

}  // namespace velk::containers
