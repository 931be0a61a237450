// The repair of a member held whole in memory.
#include "host/containers/member_repair.h"

#include <algorithm>

#include "core/rules/candidate.h"
#include "core/rules/detect.h"
#include "core/rules/entry_point.h"
#include "core/rules/mz_header.h"
#include "core/rules/repair_plan.h"

namespace velk::containers {

// Finds the entry point from the header, checks the block there, and for a known variant builds
// the shortened, patched copy from a repair plan. The input is never written to. The result starts
// as kFailed, so each early return that sets nothing reports a refusal, with no bytes.
MemberRepair RepairMemberBytes(std::span<const std::uint8_t> whole) {
  MemberRepair out;
  if (whole.size() > static_cast<std::size_t>(kLargestCandidate)) return out;
  const auto size = static_cast<std::int32_t>(whole.size());
  const auto header = whole.first(std::min(whole.size(), mz::kHeaderReadSize));
  const EntryRead next = NextRead(header, size);
  // Without an entry point inside the member there is no body to check, which counts as no match,
  // not as a failure.
  if (next.length == 0 || next.offset < 0 || next.offset >= size) {
    out.result = MemberRepairResult::kClean;
    return out;
  }
  const auto entry = static_cast<std::size_t>(next.offset);
  const auto body = whole.subspan(
      entry, std::min<std::size_t>(next.length, whole.size() - entry));
  const Finding finding = CheckProgram(header, body);
  if (finding.kind == FindingKind::kNone) {
    out.result = MemberRepairResult::kClean;
    return out;
  }
  if (finding.kind == FindingKind::kUnknownLength) {
    out.result = MemberRepairResult::kUnknownVariant;
    return out;
  }
  // The saved words are the body's last bytes only when the body runs to
  // the member's end.
  if (!HasMzMark(header) || entry + body.size() != whole.size()) return out;
  const RepairPlan plan = PlanRepair(header, next.offset, body);
  // The lower bound keeps the header patch below inside the shortened copy.
  if (plan.result != PlanResult::kOk || plan.new_size < 0 ||
      static_cast<std::size_t>(plan.new_size) > whole.size() ||
      static_cast<std::size_t>(plan.new_size) < mz::kRepairEnd) {
    return out;
  }
  out.bytes.assign(whole.begin(),
                   whole.begin() + static_cast<std::ptrdiff_t>(plan.new_size));
  // Only the range from kRepairFirst up to kRepairEnd comes from the plan; the other bytes stay as
  // they were in the member.
  std::copy(plan.header.begin() + static_cast<std::ptrdiff_t>(mz::kRepairFirst),
            plan.header.begin() + static_cast<std::ptrdiff_t>(mz::kRepairEnd),
            out.bytes.begin() + static_cast<std::ptrdiff_t>(mz::kRepairFirst));
  out.result = MemberRepairResult::kRepaired;
  return out;
}

}  // namespace velk::containers
