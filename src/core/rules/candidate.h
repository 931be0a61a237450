// The candidate test: which files the check opens at all.
#pragma once

#include <cstdint>

#include "core/platform/text.h"

namespace velk {

// The smallest and the largest file a Velkor body can have been appended
// to: 439 to 65,534 bytes.
inline constexpr std::int32_t kSmallestCandidate = 439;
inline constexpr std::int32_t kLargestCandidate = 65534;

// A program by its name (".EXE", ".COM" or ".OV" after the first
// character of the upper-cased name), or any name with `all_files`, of a
// candidate's size.
[[nodiscard]] bool IsCandidate(const ShortText& name, std::int32_t size,
                               bool all_files);

}  // namespace velk
