// Names of the bait files: a four-letter stem and four hexadecimal digits
// of the bait's number, partly overwritten by random letters so that no
// infector can learn to spare them.
#pragma once

#include <cstdint>

#include "core/platform/text.h"
#include "core/resident/bait_random.h"

namespace velk {

struct BaitNamePattern {
  const char* drive;  // "C:" or "c:" as stored; "" where paths have no drive
  const char* stem;   // "BQTX" or "WeZN"
  const char* extension;  // ".COM" or ".EXE"
  // The letter that replaces the drive letter (the current drive after a
  // floppy boot); 0 keeps it.
  char drive_override = 0;
};

// drive + stem + the 4 lowest hex digits of `number` + extension, with
// five random letters B to U put at random places among the first six
// characters of the base name (ten draws: letter, then place), the drive
// letter replaced when asked, upper-cased with UpperCaseGerman.
[[nodiscard]] ShortText BaitName(const BaitNamePattern& pattern,
                                 std::int32_t number, BaitRandom& random);

}  // namespace velk
