// The static-Huffman LZ77 scheme of ARJ's methods 1 to 3 and LHA's
// -lh5-: blocks of a code for code lengths, a code for literals and
// match lengths, and a code for the bit count of match distances.
#pragma once

#include <cstdint>
#include <vector>

#include "host/containers/decode_support.h"

namespace velk::containers {

struct LzhParameters {
  unsigned distance_codes;  // codes of the distance's bit count
  unsigned distance_bits;   // bits that give their number in a block
};
inline constexpr LzhParameters kArjLzh{17, 5};
inline constexpr LzhParameters kLh5{14, 4};

// Decodes `packed` to exactly `size` bytes into `out`; false on bad data
// or a stream that ends first.
[[nodiscard]] bool DecodeLzh(Bytes packed, const LzhParameters& parameters,
                             std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace velk::containers
