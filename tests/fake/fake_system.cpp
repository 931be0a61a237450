// The fake machine's process side.
#include "fake/fake_system.h"

#include <cstdlib>
#include <new>

namespace velk::fake {

std::uint16_t FakeSystem::ParamCount() const {
  return static_cast<std::uint16_t>(params.size());
}

PathText FakeSystem::ParamStr(std::uint16_t index) const {
  if (index == 0) return PathText::FromBytes(own_path);
  if (index > params.size()) return {};
  return PathText::FromBytes(params[index - 1u]);
}

ShortText FakeSystem::Environment(const ShortText& name) const {
  for (const auto& [key, value] : environment) {
    if (ShortText::FromBytes(key) == name) return ShortText::FromBytes(value);
  }
  return {};
}

void FakeSystem::Intr(std::uint8_t, Registers& regs) {
  regs.ax = static_cast<std::uint16_t>(regs.ax & 0xFF00);  // AL changed
}

FarPointer FakeSystem::GetIntVec(std::uint8_t number) { return vectors_[number]; }

void FakeSystem::SetIntVec(std::uint8_t number, FarPointer vector) {
  vectors_[number] = vector;
}

void FakeSystem::Exec(const PathText&, const ShortText&) {}

void* FakeSystem::TakeBlock(std::size_t size) { return ::operator new(size); }

void FakeSystem::ReleaseBlock(void* block, std::size_t) {
  ::operator delete(block);
}

void FakeSystem::RegisterExitProc(ExitProc proc, void* context) {
  exit_procs_.emplace_back(proc, context);
}

void FakeSystem::EndProgram(int code) {
  auto procs = std::move(exit_procs_);
  exit_procs_.clear();
  for (auto it = procs.rbegin(); it != procs.rend(); ++it) it->first(it->second);
  throw ProgramExit{code};
}

}  // namespace velk::fake

namespace velk::fake {
void FakeSystem::SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                                    void* context) {
  critical_routine_ = routine;
  critical_context_ = context;
}
}  // namespace velk::fake
