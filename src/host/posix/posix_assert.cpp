// The host's end of a failed assertion.
#include "host/posix/posix_assert.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/platform/assert.h"

namespace velk::posix {
namespace {

// write(2) alone: the failure may come from anywhere, a signal's handler
// or a worker of the read-ahead included.
void Put(const char* text) {
  if (text == nullptr) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void EndAtAssertion(void* /*context*/, const char* place,
                                 const char* condition) {
  Put("velkscan: internal error: ");
  Put(place);
  Put(": assertion failed: ");
  Put(condition);
  Put("\n");
  std::abort();
}

}  // namespace

void InstallAssertionEnd() { SetAssertionEnd(&EndAtAssertion, nullptr); }

}  // namespace velk::posix
