// The safe display form of untrusted names: every character that could
// move the cursor, start an escape sequence, reverse the line or hide
// itself is shown as "?". Lengths are unchanged, so a shown name always
// fits its text.
#pragma once

#include <cstddef>
#include <span>

#include "core/platform/encoding.h"
#include "core/platform/text.h"

namespace velk {

// Whether a decoded character may not reach a terminal as it is: a control
// character, DEL, and on the host a C1 control, a byte that is not UTF-8,
// or a character that reorders or hides text (bidirectional and other
// format characters, the line and paragraph separators).
[[nodiscard]] bool IsUnsafeForDisplay(DecodedChar c);

// The end of the run of printable ASCII (space to tilde) from `offset`:
// characters of one byte each that are safe everywhere, so that the bulk
// of a name or a line is passed on whole rather than decoded one by one.
[[nodiscard]] constexpr std::size_t PrintableAsciiRunEnd(
    std::span<const char> bytes, std::size_t offset) {
  while (offset < bytes.size() && bytes[offset] >= 0x20 &&
         bytes[offset] < 0x7F) {
    ++offset;
  }
  return offset;
}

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
    const std::size_t run_end = PrintableAsciiRunEnd(bytes, offset);
    if (run_end != offset) {
      result.AppendBytes(bytes.subspan(offset, run_end - offset));
      offset = run_end;
      continue;
    }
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
