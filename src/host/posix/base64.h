// Base64 (RFC 4648, the standard alphabet, padded): how the record stream
// carries the exact bytes of a path, whatever they are.
#pragma once

#include <span>
#include <string>

namespace velk::posix {

[[nodiscard]] std::string Base64(std::span<const char> bytes);

}  // namespace velk::posix
