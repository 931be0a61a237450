// Characters that may not reach a terminal as they are.
#include "core/platform/display_name.h"

#include <cstdint>

namespace velk {
namespace {

#if !defined(VELK_TARGET_DOS)
struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Characters that change the order or the visibility of what a terminal
// shows around them: every Unicode format character (category Cf, as of
// Unicode 15: the bidirectional marks, embeddings, overrides and isolates,
// the zero-width characters, the tags), and the line and paragraph
// separators, which end a bidirectional paragraph. In code order.
constexpr CodeRange kLayoutCharacters[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic signs that span the digits after them
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, joiners, LRM, RLM
    {0x2028, 0x2029},    // line and paragraph separators
    {0x202A, 0x202E},    // embeddings and overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // isolates, deprecated format characters
    {0xFEFF, 0xFEFF},    // zero-width no-break space
    {0xFFF9, 0xFFFB},    // interlinear annotations
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical beam, tie and slur controls
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
};

bool ChangesLayout(std::uint32_t code) {
  for (const CodeRange& range : kLayoutCharacters) {
    if (code < range.first) return false;
    if (code <= range.last) return true;
  }
  return false;
}
#endif

}  // namespace

bool IsUnsafeForDisplay(DecodedChar c) {
  if (c.code < 0x20 || c.code == 0x7F) return true;
#if defined(VELK_TARGET_DOS)
  return false;  // 80h-9Fh are letters of code page 437
#else
  // An invalid byte decodes as U+FFFD of length 1; a real U+FFFD has 3.
  return (c.code >= 0x80 && c.code <= 0x9F) ||
         (c.code == 0xFFFD && c.length == 1) || ChangesLayout(c.code);
#endif
}

}  // namespace velk
