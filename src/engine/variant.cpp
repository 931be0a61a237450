// Variant naming.
#include "engine/variant.h"

namespace velk {

// Takes the decimal digits lowest first and appends them in reverse; five places hold 65535, and 0
// still gives one digit.
ShortText VariantName(std::uint16_t variantLength) {
  char digits[5];
  std::size_t n = 0;
  std::uint16_t v = variantLength;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<std::uint16_t>(v / 10);
  } while (v != 0);
  ShortText name("Velkor.");
  while (n > 0) name.AppendByte(digits[--n]);
  return name;
}

}  // namespace velk
