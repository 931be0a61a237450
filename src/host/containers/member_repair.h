// The repair of a member held whole in memory: the same rules as for a
// file of the tree (a known variant in a program with the MZ header, the
// body reaching the member's end), made on a copy of its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velk::containers {

enum class MemberRepairResult : std::uint8_t {
  kRepaired,
  kUnknownVariant,  // a body of a length no repair knows
  kFailed,          // no MZ header, or a repair the rules refuse
  kClean,           // the rule does not match the bytes
};

struct MemberRepair {
  MemberRepairResult result = MemberRepairResult::kFailed;
  // kRepaired: the member's whole new bytes, the new header written in
  // and cut where the body began.
  std::vector<std::uint8_t> bytes;
};

[[nodiscard]] MemberRepair RepairMemberBytes(
    std::span<const std::uint8_t> whole);

}  // namespace velk::containers
