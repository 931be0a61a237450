// The files of COMPRESS.EXE on DOS and Windows 3.x install disks
// (SETUP.EX_, *.CO_), read by a decoder of our own: SZDD (a small LZSS),
// and KWAJ stored, XORed, in SZDD's LZSS or in MSZIP (deflate through
// zlib). KWAJ's own Huffman scheme (method 3) is named, not examined.
//
// The format is a tiny LZSS that a few dozen bounded lines decode; a
// library (libmspack) would add a dependency to load for no gain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/containers/byte_source.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

[[nodiscard]] bool IsMsCompress(std::span<const std::uint8_t> head);

// The member's name: the file's name (`file_name`) with the letter the
// compression replaced by '_' restored ("SETUP.EX_" -> "SETUP.EXE"), or
// for KWAJ the name its header gives.
[[nodiscard]] std::string RestoredName(std::string_view file_name,
                                       std::uint8_t last_letter);

// Hands the one member to `visitor`, decoded in memory up to
// `member_bytes`.
void ReadMsCompress(ByteSource& source, std::string_view file_name,
                    std::size_t member_bytes, MemberVisitor& visitor);

}  // namespace velk::containers
