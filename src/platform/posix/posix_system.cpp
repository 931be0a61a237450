// The host's process side.
#include "platform/posix/posix_system.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace velk::posix {

PosixSystem::PosixSystem(int argc, char** argv) : args_(argv, argv + argc) {}

// The first argument is the program name and is not counted: an argv of three gives 2. The empty
// test keeps size() - 1 from wrapping.
std::uint16_t PosixSystem::ParamCount() const {
  return args_.empty() ? 0 : static_cast<std::uint16_t>(args_.size() - 1);
}

PathText PosixSystem::ParamStr(std::uint16_t index) const {
  // Index 0 gives the program name; one past the last argument gives an empty path.
  if (index >= args_.size()) return {};
  return PathText::FromBytes(args_[index]);
}

ShortText PosixSystem::Environment(const ShortText& name) const {
  // Copied because getenv needs a terminated string. An unset variable and an empty one look alike
  // to the caller.
  const std::string key(name.Data(), name.ByteSize());
  const char* value = std::getenv(key.c_str());
  return value == nullptr ? ShortText{} : ShortText(value);
}

TimeOfDay PosixSystem::GetTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // The last field is hundredths: 987,654,321 ns gives 98.
  return {static_cast<std::uint16_t>(local.tm_hour),
          static_cast<std::uint16_t>(local.tm_min),
          static_cast<std::uint16_t>(local.tm_sec),
          static_cast<std::uint16_t>(now.tv_nsec / 10000000)};
}

void PosixSystem::Intr(std::uint8_t, Registers& regs) {
  // No DOS here: answer like a DOS without the function, which changes AL.
  regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | 0xFF);
  // With AH zero the whole register becomes 0. Otherwise 7BCEh comes back as 7BFFh, which the
  // memory probe takes for no resident variant.
  if ((regs.ax & 0xFF) == 0xFF && (regs.ax >> 8) == 0) regs.ax = 0;
}

FarPointer PosixSystem::GetIntVec(std::uint8_t number) { return vectors_[number]; }

void PosixSystem::SetIntVec(std::uint8_t number, FarPointer vector) {
  vectors_[number] = vector;
}

void PosixSystem::Exec(const PathText&, const ShortText&) {}

void* PosixSystem::TakeBlock(std::size_t size) {
  // With nothrow, exhaustion arrives as null and ends in exit code 203, not in an exception.
  void* block = ::operator new(size, std::nothrow);
  if (block == nullptr) {
    std::fputs("Program error 203 at 0000:0000.\n", stdout);
    Exit(203);
  }
  return block;
}

void PosixSystem::ReleaseBlock(void* block, std::size_t) {
  ::operator delete(block);
}

void PosixSystem::RegisterExitProc(ExitProc proc, void* context) {
  exit_procs_.emplace_back(proc, context);
}

void PosixSystem::EndProgram(int code) {
  // Emptied before the calls, so that a procedure that ends the program again finds no list and
  // none runs twice.
  auto procs = std::move(exit_procs_);
  exit_procs_.clear();
  // The last registered runs first.
  for (auto it = procs.rbegin(); it != procs.rend(); ++it) it->first(it->second);
  // _Exit need not flush stdio, so pending output goes out here.
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace velk::posix

namespace velk::posix {
void PosixSystem::SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                                    void* context) {
  critical_routine_ = routine;
  critical_context_ = context;
}
}  // namespace velk::posix
