// The program's version: the banner shows it, the host's --version prints
// it, and the build takes the package version from this line.
#pragma once

namespace velk {

inline constexpr const char* kProgramVersion = "1.21";

}  // namespace velk
