// The candidate test.
#include "scan/candidate.h"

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

// The mark's first occurrence in the upper-cased name is past its first
// character. The marks begin with ".", which is never part of a longer
// character, so byte offset 0 is character 0 and every other match is
// past it.
bool HasMark(std::span<const char> name, const char* mark) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (MarkAt(name, at, mark)) return at >= 1;
  }
  return false;
}

bool HasProgramMark(const ShortText& name) {
  const std::span<const char> bytes = name.Bytes();
  for (const char* mark : {".OV", ".COM", ".EXE"}) {
    if (HasMark(bytes, mark)) return true;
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
