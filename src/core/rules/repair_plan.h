// The repair worked out before anything is written: the new header words,
// the size after the cut, and the stamp, from the bytes that were read.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/platform/dos_types.h"
#include "core/rules/mz_header.h"

namespace velk {

// Why a repair is not written.
enum class PlanResult : std::uint8_t {
  kOk,
  kNotMz,           // header fields would be program bytes
  kShortHeader,     // fewer header bytes than the repair rewrites
  kShortBody,       // no room for the saved words at the end of the body
  kCutsIntoHeader,  // the cut would leave less than the MZ header
  kEntryOutside,    // the restored entry point lies outside the cut file
};

struct RepairPlan {
  PlanResult result = PlanResult::kNotMz;
  // The whole formatted header after the repair; bytes kRepairFirst to
  // kRepairEnd - 1 are the ones written.
  std::array<std::uint8_t, mz::kHeaderReadSize> header{};
  std::int32_t new_size = 0;
};

// The tail: the last 10 bytes of the body hold the host's SS, SP, a word
// the repair does not use, IP and CS.
inline constexpr std::size_t kTailSize = 10;
inline constexpr std::size_t kTailSs = 0;
inline constexpr std::size_t kTailSp = 2;
inline constexpr std::size_t kTailIp = 6;
inline constexpr std::size_t kTailCs = 8;

// `header`: the bytes read from offset 0 (at most 30 are used); `entry`:
// the entry offset; `body`: the bytes from the entry point to the end of
// the file.
[[nodiscard]] RepairPlan PlanRepair(std::span<const std::uint8_t> header,
                                    std::int32_t entry,
                                    std::span<const std::uint8_t> body);

// The infection mark on the stamp: a year after 2079 is lowered by 100;
// 2071 to 2079 would fall before 1980, which a DOS date cannot hold, and
// are no mark, so they stay, as does every earlier year.
[[nodiscard]] PackedTime RestoreStampYear(PackedTime stamp);

}  // namespace velk
