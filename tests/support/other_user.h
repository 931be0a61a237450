// The other user of the tests that run as root: an unprivileged account
// (nobody) that writes and races in a tree root scans.
#pragma once

#include <sys/types.h>

#include <functional>

namespace velk::test {

inline constexpr uid_t kNobody = 65534;

// Runs `work` as the other user, in a child; whether it did all it meant
// to (false also when the child could not become that user).
bool AsNobody(const std::function<bool()>& work);

}  // namespace velk::test
