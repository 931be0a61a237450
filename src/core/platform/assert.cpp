// The end of a failed assertion.
#include "core/platform/assert.h"

namespace velk {
namespace {

AssertionEnd assertion_end = nullptr;
void* assertion_context = nullptr;

}  // namespace

void SetAssertionEnd(AssertionEnd end, void* context) {
  assertion_end = end;
  assertion_context = context;
}

void AssertionFailed(const char* place, const char* condition) {
  // Taken first, so that a failure inside the end itself traps.
  const AssertionEnd end = assertion_end;
  assertion_end = nullptr;
  if (end != nullptr) end(assertion_context, place, condition);
  __builtin_trap();
}

}  // namespace velk
