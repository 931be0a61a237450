// The per-file infection check, repair, and wipe-and-erase: the file
// adapter around the detector.
#pragma once

#include "core/platform/platform.h"
#include "core/platform/verdict.h"

namespace velk {

// Opens the file, reads its header and the block from its entry point,
// and asks the detector. With `remove`, a known variant is repaired in
// place (kRemoved, or kRepairFailed when a step fails: nothing is then
// changed) and another length is kUnknownVariant. With `erase`, an
// infected file is then erased while it is still held open (the host), or
// marked for WipeAndDelete after the result line (DOS). kNoMemory when no
// work block could be taken; kNotExamined, with the reason, for a file that
// cannot be opened or read (the screen shows nothing of it, as of a clean
// file).
[[nodiscard]] Verdict CheckFile(Platform& platform, const PathText& path,
                                bool remove, bool erase = false);

// The erase by name of the delete switch on DOS: the file is emptied,
// then erased.
void WipeAndDelete(Platform& platform, const PathText& path);

}  // namespace velk
