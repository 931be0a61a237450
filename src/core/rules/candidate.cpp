// The candidate test.
#include "core/rules/candidate.h"

#include <array>
#include <cstddef>

namespace velk {
namespace {

// ASCII a-z as A-Z, byte by byte. A byte of a multi-byte character is
// never ASCII, so this sees what upper-casing the decoded name would.
constexpr char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Whether the upper-case `mark` stands at byte `at` of `name`.
bool MarkAt(std::span<const char> name, std::size_t at, const char* mark) {
  for (std::size_t i = 0; mark[i] != '\0'; ++i) {
    if (at + i >= name.size() || UpperAscii(name[at + i]) != mark[i]) {
      return false;
    }
  }
  return true;
}

// Whether any of the marks has its first occurrence in the upper-cased
// name past its first character. The marks begin with ".", which is never
// part of a longer character, so byte offset 0 is character 0, every other
// match is past it, and only the dots of the name need a look: one pass
// for all three marks.
bool HasProgramMark(const ShortText& name) {
  const std::span<const char> bytes = name.Bytes();
  constexpr std::array<const char*, 3> kMarks{".OV", ".COM", ".EXE"};
  std::array<bool, kMarks.size()> begins_name{};
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != '.') continue;
    for (std::size_t m = 0; m < kMarks.size(); ++m) {
      if (begins_name[m] || !MarkAt(bytes, at, kMarks[m])) continue;
      if (at >= 1) return true;
      begins_name[m] = true;  // its first occurrence is at character 0
    }
  }
  return false;
}

}  // namespace

bool IsCandidate(const ShortText& name, std::int32_t size, bool all_files) {
  // The size first: most files fail it, and it costs nothing.
  return size >= kSmallestCandidate && size <= kLargestCandidate &&
         (all_files || HasProgramMark(name));
}

}  // namespace velk
