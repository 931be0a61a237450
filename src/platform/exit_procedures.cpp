// The exit-procedure list.
#include "platform/exit_procedures.h"

namespace velk {

// A fixed stack of procedures, run last registered first.
bool ExitProcedures::Register(Proc proc, void* context) {
  if (count_ == kCapacity) return false;
  entries_[count_++] = Entry{proc, context};
  return true;
}

void ExitProcedures::RunAll() {
  while (count_ > 0) {
    // Taken off before its call, so a nested RunAll does not repeat it.
    const Entry entry = entries_[--count_];
    entry.proc(entry.context);
  }
}

}  // namespace velk
