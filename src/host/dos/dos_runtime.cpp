// What the compiler may call in freestanding code: the memory primitives
// and the 64-bit division helpers (the byte total's decimal text). Their
// names are the compiler's, not ours. The loops stay loops: the compiler
// must not turn the copy in memcpy into a call of memcpy.
#include <cstddef>
#include <cstdint>

#define VELK_PLAIN_LOOPS \
  __attribute__((optimize("no-tree-loop-distribute-patterns")))

// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

VELK_PLAIN_LOOPS void* memcpy(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (count-- > 0) *d++ = *s++;
  return to;
}

VELK_PLAIN_LOOPS void* memmove(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d < s) {
    while (count-- > 0) *d++ = *s++;
  } else {
    while (count-- > 0) d[count] = s[count];
  }
  return to;
}

VELK_PLAIN_LOOPS void* memset(void* to, int value, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  while (count-- > 0) *d++ = static_cast<unsigned char>(value);
  return to;
}

VELK_PLAIN_LOOPS int memcmp(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// Shift and subtract; a division by zero gives all ones.
std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d,
                           std::uint64_t* remainder) {
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  if (d == 0) {
    if (remainder != nullptr) *remainder = n;
    return ~std::uint64_t{0};
  }
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((n >> bit) & 1);
    if (rest >= d) {
      rest -= d;
      quotient |= std::uint64_t{1} << bit;
    }
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) {
  return __udivmoddi4(n, d, nullptr);
}

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t rest = 0;
  (void)__udivmoddi4(n, d, &rest);
  return rest;
}

std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
  const bool negative = (n < 0) != (d < 0);
  const auto un =
      n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const auto ud =
      d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  const std::uint64_t q = __udivmoddi4(un, ud, nullptr);
  return static_cast<std::int64_t>(negative ? 0 - q : q);
}

std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  const auto un =
      n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const auto ud =
      d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  std::uint64_t rest = 0;
  (void)__udivmoddi4(un, ud, &rest);
  return static_cast<std::int64_t>(n < 0 ? 0 - rest : rest);
}

// An abstract class's slot; never called by a correct program.
[[noreturn]] void __cxa_pure_virtual() {
  for (;;) {
    asm volatile("movw $0x4CFF, %%ax\n\tint $0x21" ::: "ax", "memory");
  }
}

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
