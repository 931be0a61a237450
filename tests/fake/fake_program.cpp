// Programs on stacks of their own. A program that returns gives its stack
// back for the next one; a program that ended leaves it mapped and never
// touched again, so that nothing on it is destroyed. Under
// AddressSanitizer the switches are announced as fiber switches, and the
// live part of an abandoned stack is a root region of the leak checker:
// what the program's frames still point at is reachable, as the memory of
// a program that DOS ended is simply gone rather than leaked.
#include "fake/fake_program.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VELK_FAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_FAKE_ASAN 1
#endif
#endif

#if defined(VELK_FAKE_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace velk::fake {
namespace {

// As much as a main thread gets; only the pages a program touches are
// ever backed.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;
constexpr std::size_t kGuardBytes = std::size_t{64} << 10;

struct Stack {
  char* low = nullptr;  // lowest usable byte; the guard lies below
  std::size_t size = 0;
};

struct Program {
  const void* owner = nullptr;
  const std::function<void()>* body = nullptr;
  Stack stack;
  ucontext_t caller{};
  ucontext_t own{};
  int code = -1;
  bool ended = false;
  const char* parked_at = nullptr;  // the stack pointer when it ended
  std::exception_ptr error;
  const void* caller_bottom = nullptr;  // the caller's stack, for ASan
  std::size_t caller_size = 0;
};

// Kept for the life of the process (never destroyed, so that the leak
// checker at exit still finds them).
std::vector<Stack>& FreeStacks() {
  static auto* stacks = new std::vector<Stack>;
  return *stacks;
}
std::vector<Program*>& RunningPrograms() {
  static auto* running = new std::vector<Program*>;
  return *running;
}
std::vector<std::unique_ptr<Program>>& AbandonedPrograms() {
  static auto* abandoned = new std::vector<std::unique_ptr<Program>>;
  return *abandoned;
}
Program* g_starting = nullptr;  // the program whose entry runs next

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "fake program runner: %s\n", what);
  std::abort();
}

Stack TakeStack() {
  if (!FreeStacks().empty()) {
    const Stack stack = FreeStacks().back();
    FreeStacks().pop_back();
    return stack;
  }
  void* base =
      ::mmap(nullptr, kStackBytes + kGuardBytes, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) Fatal("no memory for a program's stack");
  if (::mprotect(base, kGuardBytes, PROT_NONE) != 0) Fatal("no guard page");
  return {static_cast<char*>(base) + kGuardBytes, kStackBytes};
}

void StartSwitch(void** fake_stack, const void* bottom, std::size_t size) {
#if defined(VELK_FAKE_ASAN)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}

void FinishSwitch(void* fake_stack, const void** bottom, std::size_t* size) {
#if defined(VELK_FAKE_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}

// Back to the program's RunProgram; the program's stack is left as it is.
[[noreturn]] void LeaveProgram(Program& program) {
  StartSwitch(nullptr, program.caller_bottom, program.caller_size);
  ::swapcontext(&program.own, &program.caller);
  Fatal("an ended program was resumed");
}

void ProgramEntry() {
  Program& program = *g_starting;
  FinishSwitch(nullptr, &program.caller_bottom, &program.caller_size);
  try {
    (*program.body)();
  } catch (...) {
    program.error = std::current_exception();
  }
  LeaveProgram(program);
}

// What the frames of an ended program hold stays reachable for the leak
// checker: the live part of its stack and the registers saved at the end.
void Abandon(std::unique_ptr<Program> program) {
#if defined(VELK_FAKE_ASAN)
  const char* top = program->stack.low + program->stack.size;
  const char* from = program->parked_at - 4096;  // the switch's own frames
  if (from < program->stack.low) from = program->stack.low;
  __lsan_register_root_region(from, static_cast<std::size_t>(top - from));
#endif
  AbandonedPrograms().push_back(std::move(program));
}

}  // namespace

int RunProgram(const void* owner, const std::function<void()>& body) {
  auto program = std::make_unique<Program>();
  program->owner = owner;
  program->body = &body;
  program->stack = TakeStack();
  if (::getcontext(&program->own) != 0) Fatal("getcontext failed");
  program->own.uc_stack.ss_sp = program->stack.low;
  program->own.uc_stack.ss_size = program->stack.size;
  program->own.uc_link = nullptr;
  ::makecontext(&program->own, ProgramEntry, 0);

  RunningPrograms().push_back(program.get());
  g_starting = program.get();
  void* fake_stack = nullptr;
  StartSwitch(&fake_stack, program->stack.low, program->stack.size);
  if (::swapcontext(&program->caller, &program->own) != 0) {
    Fatal("swapcontext failed");
  }
  FinishSwitch(fake_stack, nullptr, nullptr);
  RunningPrograms().pop_back();

  const int code = program->code;
  const std::exception_ptr error = program->error;
  if (program->ended) {
    Abandon(std::move(program));
  } else {
    FreeStacks().push_back(program->stack);
  }
  if (error) std::rethrow_exception(error);
  return code;
}

bool ProgramRunning(const void* owner) {
  return !RunningPrograms().empty() && RunningPrograms().back()->owner == owner;
}

void EndRunningProgram(int code) {
  if (RunningPrograms().empty()) Fatal("no program is running");
  Program& program = *RunningPrograms().back();
  const char here = 0;
  program.code = code;
  program.ended = true;
  program.parked_at = &here;
  LeaveProgram(program);
}

int AbandonedProgramCount() {
  return static_cast<int>(AbandonedPrograms().size());
}

}  // namespace velk::fake
