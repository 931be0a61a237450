// The squeezed single files of CP/M's and DOS's day (README.DQC for
// README.DOC): the original name, a checksum, and the squeeze Huffman
// code over runs, read by a decoder of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/containers/byte_source.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

// The mark 76h FFh and a name of printable characters that ends.
[[nodiscard]] bool IsSqueezedFile(std::span<const std::uint8_t> head);

// Hands the one member, named as its header says, to `visitor`, decoded
// in memory up to `member_bytes`.
void ReadSqueezedFile(ByteSource& source, std::size_t member_bytes,
                      MemberVisitor& visitor);

}  // namespace velk::containers
