// The candidate test.
#include "scan/candidate.h"

#include "console/text_format.h"

namespace velk {
namespace {

bool HasProgramMark(const ShortText& name) {
  const ShortText upper = UpperCaseText(name);
  for (const char* mark : {".OV", ".COM", ".EXE"}) {
    if (upper.Find(mark) >= 1) return true;
  }
  return false;
}

}  // namespace

bool IsCandidate(const ShortText& name, std::int32_t size, bool all_files) {
  return (all_files || HasProgramMark(name)) && size >= kSmallestCandidate &&
         size <= kLargestCandidate;
}

}  // namespace velk
