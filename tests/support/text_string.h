// A counted text of the core as a std::string, for comparing and printing
// in tests.
#pragma once

#include <cstddef>
#include <string>

#include "core/platform/text.h"

namespace velk::testing {

template <std::size_t Characters, std::size_t Bytes>
std::string Str(const BasicText<Characters, Bytes>& text) {
  return {text.Data(), text.ByteSize()};
}

}  // namespace velk::testing
