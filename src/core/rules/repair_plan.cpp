// Works out the repaired header and refuses a repair that would leave a
// broken program.
#include "core/rules/repair_plan.h"

#include "core/platform/assert.h"
#include "core/rules/byte_reader.h"
#include "core/rules/entry_point.h"

namespace velk {
namespace {

// Builds the repaired header in memory: the old header is copied, its SS, SP, IP and CS are
// replaced by words from the end of the body, and its page fields are recomputed for the cut size.
// A check that fails returns early, so header and new_size count only when result is kOk. The
// entry point is looked up last because it depends on the IP and CS just stored.
void PutWord(std::array<std::uint8_t, mz::kHeaderReadSize>& h, std::size_t off,
             std::uint16_t value) {
  VELK_ASSERT(off + 1 < h.size());
  h[off] = static_cast<std::uint8_t>(value & 0xFF);
  h[off + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

RepairPlan PlanRepair(std::span<const std::uint8_t> header_bytes,
                      std::int32_t entry, std::span<const std::uint8_t> body) {
  RepairPlan plan;
  if (!HasMzMark(header_bytes)) return plan;
  const ByteReader header(header_bytes);
  const auto formatted = header.Slice(0, mz::kFormattedSize);
  if (!formatted) {
    plan.result = PlanResult::kShortHeader;
    return plan;
  }
  // For a body of 434 bytes the tail starts at 424. A body under 10 bytes asks for 10 from offset
  // 0, so the slice fails and the subtraction cannot wrap.
  const auto tail = ByteReader(body).Slice(
      body.size() < kTailSize ? 0 : body.size() - kTailSize, kTailSize);
  if (!tail) {
    plan.result = PlanResult::kShortBody;
    return plan;
  }
  // With a header of 28 or 29 bytes the rest of the array stays zero.
  const std::size_t keep =
      header.Size() < mz::kHeaderReadSize ? header.Size() : mz::kHeaderReadSize;
  for (std::size_t i = 0; i < keep; ++i) plan.header[i] = header_bytes[i];

  // The cut at the entry point removes the whole body.
  plan.new_size = entry;
  const auto paragraphs = header.U16Le(mz::e_cparhdr).value;
  const std::int32_t header_bytes_declared =
      static_cast<std::int32_t>(paragraphs) *
      static_cast<std::int32_t>(mz::kParagraph);
  if (plan.new_size < static_cast<std::int32_t>(mz::kFormattedSize) ||
      plan.new_size < header_bytes_declared) {
    plan.result = PlanResult::kCutsIntoHeader;
    return plan;
  }

  const ByteReader words = tail.value;
  PutWord(plan.header, mz::e_ss, words.U16Le(kTailSs).value);
  PutWord(plan.header, mz::e_sp, words.U16Le(kTailSp).value);
  PutWord(plan.header, mz::e_ip, words.U16Le(kTailIp).value);
  PutWord(plan.header, mz::e_cs, words.U16Le(kTailCs).value);
  const auto size = static_cast<std::uint32_t>(plan.new_size);
  // A size of 1,000 gives 488 bytes in the last page and 2 pages; 1,024 gives 0 and 2, where 0
  // means that the last page is full.
  const auto last_page = static_cast<std::uint16_t>(size % mz::kPageSize);
  const auto pages = static_cast<std::uint16_t>(size / mz::kPageSize +
                                                (last_page != 0 ? 1 : 0));
  PutWord(plan.header, mz::e_cblp, last_page);
  PutWord(plan.header, mz::e_cp, pages);

  // The restored entry, as the locator will see it, must be a byte of the
  // repaired file.
  if (FindEntryPoint(plan.header) >= plan.new_size) {
    plan.result = PlanResult::kEntryOutside;
    return plan;
  }
  plan.result = PlanResult::kOk;
  return plan;
}

PackedTime RestoreStampYear(PackedTime stamp) {
  DateTime t = UnpackTime(stamp);
  if (t.year < 2080) return stamp;
  // DOS dates end in 2107, so the lowered year lies between 1980 and 2007: 2095 becomes 1995.
  t.year = static_cast<std::uint16_t>(t.year - 100);
  return PackTime(t);
}

}  // namespace velk
