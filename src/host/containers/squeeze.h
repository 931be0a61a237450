// What ARC and the squeezed files of CP/M's and DOS's day share: runs of
// a byte written as 90h and a count, and the squeeze Huffman code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/containers/decode_support.h"

namespace velk::containers {

// Undoes the runs into `out`; false once it is full.
[[nodiscard]] bool Unrun(Bytes in, BoundedOutput& out);

// Decodes a squeezed stream (its tree, then the bits) into `runs`, at
// most `limit` bytes; false on a bad tree or a full output.
[[nodiscard]] bool Unsqueeze(Bytes in, std::size_t limit,
                             std::vector<std::uint8_t>& runs);

}  // namespace velk::containers
