// Compile-time facts of the build target: the host build (UTF-8 texts,
// host path lengths) or the DOS build (code page 437 bytes, DOS paths).
#pragma once

#include <cstddef>

namespace velk {

#if defined(VELK_TARGET_DOS)
inline constexpr std::size_t kMaxCharBytes = 1;    // code page 437: a byte
inline constexpr std::size_t kPathCapacity = 255;  // DOS paths stay far below
#else
inline constexpr std::size_t kMaxCharBytes = 4;     // UTF-8
inline constexpr std::size_t kPathCapacity = 4096;  // PATH_MAX
#endif

}  // namespace velk
