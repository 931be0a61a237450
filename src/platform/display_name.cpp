// Characters that may not reach a terminal as they are.
#include "platform/display_name.h"

namespace velk {

bool IsUnsafeForDisplay(DecodedChar c) {
  if (c.code < 0x20 || c.code == 0x7F) return true;
#if defined(VELK_TARGET_DOS)
  return false;  // 80h-9Fh are letters of code page 437
#else
  // An invalid byte decodes as U+FFFD of length 1; a real U+FFFD has 3.
  return (c.code >= 0x80 && c.code <= 0x9F) ||
         (c.code == 0xFFFD && c.length == 1);
#endif
}

}  // namespace velk
