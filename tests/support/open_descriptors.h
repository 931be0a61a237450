// The descriptors this process holds, for tests that a layer gives back
// every one it took.
#pragma once

#include <cstddef>

namespace velk::testing {

// The number of open descriptors of this process (the entries of
// /proc/self/fd, the one the count reads through left out).
[[nodiscard]] std::size_t OpenDescriptorCount();

}  // namespace velk::testing
