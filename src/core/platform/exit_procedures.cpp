// The exit-procedure list.
#include "core/platform/exit_procedures.h"

namespace velk {

bool ExitProcedures::Register(Proc proc, void* context) {
  if (count_ == kCapacity) return false;
  entries_[count_++] = Entry{proc, context};
  return true;
}

void ExitProcedures::Remove(Proc proc, void* context) {
  for (std::size_t i = count_; i > 0; --i) {
    if (entries_[i - 1].proc != proc || entries_[i - 1].context != context) {
      continue;
    }
    // Closes the gap without changing the run order: removing B from A, B, C finds i = 2, and C
    // moves to index 1.
    for (std::size_t j = i; j < count_; ++j) entries_[j - 1] = entries_[j];
    --count_;
    return;
  }
}

void ExitProcedures::RunAll() {
  while (count_ > 0) {
    // A procedure registered during the call takes this freed slot and runs next, before the older
    // ones.
    const Entry entry = entries_[--count_];
    entry.proc(entry.context);
  }
}

}  // namespace velk
