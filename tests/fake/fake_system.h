// The fake DOS machine's process side: parameters, environment, interrupt
// answers, vectors, program runs, clock, heap, exit procedures and a
// program end that unwinds back to the test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace velk::fake {

// Thrown by FakeSystem::Exit after the exit procedures ran; FakeMachine::Run
// catches it and hands the code to the test.
struct ProgramExit {
  int code;
};

class FakeSystem final : public DosSystem {
 public:
  std::uint16_t ParamCount() const override;
  PathText ParamStr(std::uint16_t index) const override;
  ShortText Environment(const ShortText& name) const override;
  DosVersion Version() override { return version; }
  TimeOfDay GetTime() override { return clock; }
  void Intr(std::uint8_t number, Registers& regs) override;
  FarPointer GetIntVec(std::uint8_t number) override;
  void SetIntVec(std::uint8_t number, FarPointer vector) override;
  void SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                               void* context) override;
  void SwapVectors() override {}
  void Exec(const PathText& program, const ShortText& params) override;
  void* TakeBlock(std::size_t size) override;
  void ReleaseBlock(void* block, std::size_t size) override;
  void RegisterExitProc(ExitProc proc, void* context) override;
  [[noreturn]] void EndProgram(int code) override;

  // Set by tests.
  std::string own_path = "C:\\VELKSCAN.EXE";
  std::vector<std::string> params;  // parameters 1..n
  std::vector<std::pair<std::string, std::string>> environment;
  DosVersion version{5, 0};
  TimeOfDay clock{};

 private:
  std::vector<std::pair<ExitProc, void*>> exit_procs_;
  FarPointer vectors_[256]{};
  CriticalErrorRoutine critical_routine_ = nullptr;
  void* critical_context_ = nullptr;
};

}  // namespace velk::fake
