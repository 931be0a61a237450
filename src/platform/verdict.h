// The verdict on one program: what the check found and what became of
// it. A value, not a text: the reporter turns it into the result line.
#pragma once

#include <cstdint>

namespace velk {

enum class Outcome : std::uint8_t {
  kClean,           // no entry point, the rule failed, or not opened
  kFound,           // infected; nothing was asked of the file
  kRemoved,         // the body was cut off and the header repaired
  kUnknownVariant,  // infected by a body of a length no repair knows
  kRepairFailed,    // a known variant whose repair could not be carried out
  kNoMemory,        // no work block: the program ends with error 203
};

struct Verdict {
  Outcome outcome = Outcome::kClean;
  // The number of bytes from the entry point to the end of the file (at
  // most the 5,001 read): the variant's name.
  std::uint16_t variantLength = 0;

  [[nodiscard]] constexpr bool Infected() const {
    return outcome != Outcome::kClean && outcome != Outcome::kNoMemory;
  }
  friend constexpr bool operator==(const Verdict&, const Verdict&) = default;
};

}  // namespace velk
