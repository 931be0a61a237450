// A program run on the fake machine that ends as a real one does. DOS and
// the host end a program without unwinding it: the exit procedures run,
// the process is gone, and no C++ destructor of the program's frames ever
// runs. Here the program's body runs on a stack of its own (a context of
// the same thread, so GoogleTest's traces and failures work as anywhere in
// the test); its end switches back to the test and abandons that stack for
// good, frames and all.
#pragma once

#include <functional>

namespace velk::fake {

// Runs `body` as a program of `owner` (the machine's system). Returns -1
// when the body returns, or the exit code that EndRunningProgram was given.
// An exception that leaves the body is thrown again here. Programs nest:
// a body may run another.
int RunProgram(const void* owner, const std::function<void()>& body);

// True while a program of `owner` is the innermost one running.
[[nodiscard]] bool ProgramRunning(const void* owner);

// Ends the innermost program with `code`: control goes back to its
// RunProgram at once and never returns to the program's frames.
[[noreturn]] void EndRunningProgram(int code);

// Programs ended so far whose stacks are kept (never unwound, never
// reused), for the test of the runner itself.
[[nodiscard]] int AbandonedProgramCount();

}  // namespace velk::fake
