// The per-file infection check, repair, and wipe-and-erase: the file
// adapter around the detector.
#pragma once

#include "platform/platform.h"
#include "platform/verdict.h"

namespace velk {

// Opens the file, reads its header and the block from its entry point,
// and asks the detector. With `remove`, a known variant is repaired in
// place (kRemoved, or kRepairFailed when a step fails: nothing is then
// changed) and another length is kUnknownVariant. kNoMemory when no work
// block could be taken; kNotExamined, with the reason, for a file that
// cannot be opened or read (the screen shows nothing of it, as of a clean
// file).
[[nodiscard]] Verdict CheckFile(Platform& platform, const PathText& path,
                                bool remove);

void WipeAndDelete(Platform& platform, const PathText& path);

}  // namespace velk
