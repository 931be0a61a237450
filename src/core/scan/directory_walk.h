// The directory walk and its per-file loop: every file below the scan
// root is counted and shown, every candidate is checked, each infection is
// reported, repaired layer by layer or erased; a key press ends the walk.
#pragma once

#include "core/console/reporter.h"
#include "core/platform/entry_filter.h"
#include "core/platform/platform.h"
#include "core/platform/scan_counters.h"
#include "core/platform/scan_options.h"

namespace velk {

// Walks the tree below `root`, which is already the current directory.
// `root` is the directory's full path without a trailing separator ("C:"
// for the root of a drive, the empty text for the host's "/"), so that
// root + separator + name is an entry's full path.
// Every file met and every infection found is raised on `reporter`.
// `only`, when given, names the one file of `root` that is walked (a file
// named as the scan path): every other entry of `root` is passed over.
// `exclude`, when given, names the entries that are passed over and not
// counted (a directory is not entered).
// True when the walk covered the tree; false when it was stopped (a key,
// or nobody reads the output any more).
bool ScanDirectory(Platform& platform, Reporter& reporter, const PathText& root,
                   const ScanOptions& options, ScanCounters& counters,
                   const ShortText* only = nullptr,
                   const EntryFilter* exclude = nullptr);

}  // namespace velk
