// Runs and the squeeze Huffman code.
#include "host/containers/squeeze.h"

#include <array>

namespace velk::containers {
namespace {

constexpr std::uint8_t kRunMark = 0x90;
constexpr int kSqueezeSymbols = 257;  // 256 bytes and the end
constexpr int kSqueezeEnd = 256;

}  // namespace

// Undoes the runs: 90h n repeats the byte before n - 1 more times, 90h 0
// stands for 90h itself.
bool Unrun(Bytes in, BoundedOutput& out) {
  std::uint8_t last = 0;
  bool in_run = false;
  for (const std::uint8_t c : in) {
    if (in_run) {
      in_run = false;
      if (c == 0) {
        if (!out.Put(kRunMark)) return false;
        continue;
      }
      for (unsigned i = 1; i < c; ++i) {
        if (!out.Put(last)) return false;
      }
    } else if (c == kRunMark) {
      in_run = true;
    } else {
      if (!out.Put(c)) return false;
      last = c;
    }
  }
  return true;
}

// The Huffman code of a squeezed member: a count of nodes, their two
// children each (a negative child -(byte + 1) is a leaf), then bits from
// the low end of each byte.
bool Unsqueeze(Bytes in, std::size_t limit, std::vector<std::uint8_t>& runs) {
  if (in.size() < 2) return false;
  const std::size_t nodes = Le16At(in, 0);
  if (nodes >= static_cast<std::size_t>(kSqueezeSymbols) ||
      in.size() < 2 + nodes * 4) {
    return false;
  }
  std::vector<std::array<int, 2>> tree(std::max<std::size_t>(nodes, 1));
  tree[0] = {-(kSqueezeEnd + 1), -(kSqueezeEnd + 1)};
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::size_t side = 0; side < 2; ++side) {
      tree[i][side] =
          static_cast<std::int16_t>(Le16At(in, 2 + i * 4 + side * 2));
      if (tree[i][side] >= static_cast<int>(nodes) ||
          tree[i][side] < -kSqueezeSymbols) {
        return false;
      }
    }
  }
  const Bytes bits = in.subspan(2 + nodes * 4);
  std::size_t bit = 0;
  BoundedOutput out(runs, limit);
  while (true) {
    int node = 0;
    // A walk of more steps than nodes is a loop in the tree.
    for (std::size_t steps = 0; node >= 0; ++steps) {
      // The data's end ends the member as its end symbol does.
      if (bit >= bits.size() * 8) return true;
      if (steps > nodes) return false;
      const unsigned b =
          (static_cast<unsigned>(bits[bit / 8]) >> (bit % 8)) & 1u;
      ++bit;
      node = tree[static_cast<std::size_t>(node)][b];
    }
    const int symbol = -(node + 1);
    if (symbol == kSqueezeEnd) return true;
    if (!out.Put(static_cast<std::uint8_t>(symbol))) return false;
  }
}

}  // namespace velk::containers
