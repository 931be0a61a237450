// Invariants the code relies on, checked where it relies on them. A
// failed one ends the program at once: the host says where and aborts;
// the DOS program ends through its run-time error path. Always checked
// (a comparison and a call never taken); on DOS without the texts, which
// would cost the data segment more than the checks cost the code.
#pragma once

namespace velk {

// What a failed assertion calls, with the place and the condition's text
// (null on DOS); it must not return. None set: a trap ends the program.
using AssertionEnd = void (*)(void* context, const char* place,
                              const char* condition);
void SetAssertionEnd(AssertionEnd end, void* context);

[[noreturn]] void AssertionFailed(const char* place, const char* condition);

}  // namespace velk

#define VELK_ASSERT_TEXT_(x) #x
#define VELK_ASSERT_LINE_(line) VELK_ASSERT_TEXT_(line)
#if __STDC_HOSTED__
#define VELK_ASSERT_PLACE_ __FILE__ ":" VELK_ASSERT_LINE_(__LINE__)
#define VELK_ASSERT_CONDITION_(condition) #condition
#else
#define VELK_ASSERT_PLACE_ nullptr
#define VELK_ASSERT_CONDITION_(condition) nullptr
#endif

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): needs the condition's text
#define VELK_ASSERT(condition)                               \
  ((condition) ? static_cast<void>(0)                        \
               : ::velk::AssertionFailed(VELK_ASSERT_PLACE_, \
                                         VELK_ASSERT_CONDITION_(condition)))
