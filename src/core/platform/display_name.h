// The safe display form of untrusted names: every character that could
// move the cursor, start an escape sequence, reverse the line or hide
// itself is shown as "?". Lengths are unchanged, so a shown name always
// fits its text.
#pragma once

#include <cstddef>

#include "core/platform/encoding.h"
#include "core/platform/text.h"

namespace velk {

// Whether a decoded character may not reach a terminal as it is: a control
// character, DEL, and on the host a C1 control, a byte that is not UTF-8,
// or a character that reorders or hides text (bidirectional and other
// format characters, the line and paragraph separators).
[[nodiscard]] bool IsUnsafeForDisplay(DecodedChar c);

// A copy of an untrusted name with every unsafe character replaced by "?",
// so that it cannot move the cursor, start an escape sequence or change
// how the rest of the line reads. The result is never longer in bytes, so
// it always fits.
template <std::size_t C, std::size_t B>
[[nodiscard]] BasicText<C, B> DisplayName(const BasicText<C, B>& name) {
  BasicText<C, B> result;
  const auto bytes = name.Bytes();
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const DecodedChar c = DecodeChar(bytes, offset);
    if (IsUnsafeForDisplay(c)) {
      result.AppendByte('?');
    } else {
      result.AppendBytes(bytes.subspan(offset, c.length));
    }
    offset += c.length;
  }
  return result;
}

}  // namespace velk
