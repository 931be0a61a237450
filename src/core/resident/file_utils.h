// File and path helpers of the resident checks: the boot drive, whether a
// directory entry exists, the ".COM" twin of a path, a parameter or the
// program's own path, and the size of a named file.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"

namespace velk {

// Drive the system was started from (1 = A:): DOS's answer to 3305h, else
// the drive of COMSPEC, else 3.
[[nodiscard]] std::uint8_t BootDrive(Platform& platform);

// True when a directory entry of any kind (hidden, system, label,
// directory) has exactly this name; a wildcard name is never an entry.
[[nodiscard]] bool FileExists(Platform& platform, const PathText& name);

// The expanded path with its extension replaced by ".COM": the file that a
// companion infector puts beside a program. The base name ends at its
// first ".".
[[nodiscard]] PathText ComTwinOf(Platform& platform, const PathText& path);

// Parameter n of the command line for n >= 1, the program's own path
// otherwise.
[[nodiscard]] PathText ParamOrOwnPath(Platform& platform, std::int16_t n);

// Size of the named file, 0 when it cannot be opened. A failed open leaves
// no pending I/O result behind.
[[nodiscard]] std::int32_t FileSizeOf(Platform& platform, const PathText& name);

// The path cut to what the platform's DOS services take (79 on DOS).
[[nodiscard]] PathText CutForDos(const PathText& path, const PathRules& rules);

}  // namespace velk
