// ARJ archives, read by a decoder of our own: the main header, each
// file's local header and its data (methods 0 stored, 1 to 3 the
// static-Huffman LZ77 scheme, 4 the fastest with its own simple coding),
// each member's CRC-32 checked. Garbled (encrypted) members and members
// split across volumes are named, not examined.
#pragma once

#include <cstdint>
#include <optional>

#include "host/containers/byte_source.h"
#include "host/containers/container_limits.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

// Where an ARJ main header begins inside a program that extracts itself
// (searched in its first kArjSfxSearchBytes); nullopt when none does.
inline constexpr std::uint64_t kArjSfxSearchBytes = 512u << 10;
[[nodiscard]] std::optional<std::uint64_t> FindArjInProgram(ByteSource& source);

// Hands every file of the archive whose main header begins at `start`
// to `visitor`; members decode in memory up to `member_bytes`.
void ReadArj(ByteSource& source, std::uint64_t start, std::size_t member_bytes,
             MemberVisitor& visitor);

}  // namespace velk::containers
