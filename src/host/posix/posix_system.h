// The host's process side behind the DOS system services: parameters,
// environment, clock, heap block, exit procedures and program end.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/platform.h"
#include "host/posix/posix_errors.h"

namespace velk::posix {

class PosixSystem final : public DosSystem {
 public:
  // The result of a run of a program is left in `dos_error`, where the
  // files' DosError reads it. Occupies the closed standard descriptors
  // (see OccupyClosedStandardStreams).
  PosixSystem(int argc, char** argv, DosErrorCell& dos_error);
  // The system alone: the result of a run is its own.
  PosixSystem(int argc, char** argv) : PosixSystem(argc, argv, own_error_) {}
  ~PosixSystem();
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;
  // The installed critical-error routine and its context.
  [[nodiscard]] CriticalErrorRoutine CriticalRoutine() const {
    return critical_routine_;
  }
  [[nodiscard]] void* CriticalContext() const { return critical_context_; }
  // Standard output could not be written (other than to a closed pipe):
  // a run that would end with 0 ends with kExitOutputLost instead, so
  // that nobody takes a log that lost lines for a whole one.
  void NoteOutputLost() { output_lost_ = true; }
  std::uint16_t ParamCount() const override;
  PathText ParamStr(std::uint16_t index) const override;
  ShortText Environment(const ShortText& name) const override;
  DosVersion Version() override { return {5, 0}; }
  TimeOfDay GetTime() override;
  void Intr(std::uint8_t number, Registers& regs) override;
  FarPointer GetIntVec(std::uint8_t number) override;
  void SetIntVec(std::uint8_t number, FarPointer vector) override;
  void SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                               void* context) override;
  // Host calls that go through the critical-error gate, counted by it.
  [[nodiscard]] std::uint32_t CallNumber() const override {
    return call_number_;
  }
  void BeginCall() const { ++call_number_; }
  void SwapVectors() override {}
  void Exec(const PathText& program, const ShortText& params) override;
  void* TakeBlock(std::size_t size) override;
  void ReleaseBlock(void* block, std::size_t size) override;
  FarPointer FailureAddress() const override { return {}; }

  // Called once, last, as the program ends (after the exit procedures):
  // it may give the exit code another value (the host's --exit-code) and
  // write what must come last (the closing record of --json).
  using EndHook = int (*)(void* context, int code);
  void SetEndHook(EndHook hook, void* context) {
    end_hook_ = hook;
    end_context_ = context;
  }

 protected:
  [[noreturn]] void EndProgram(int code) override;

 private:
  DosErrorCell own_error_;  // declared first: bound before any use
  DosErrorCell& dos_error_;
  std::vector<std::string> args_;
  FarPointer vectors_[256]{};
  CriticalErrorRoutine critical_routine_ = nullptr;
  void* critical_context_ = nullptr;
  bool output_lost_ = false;
  mutable std::uint32_t call_number_ = 0;  // a count, not program state
  EndHook end_hook_ = nullptr;
  void* end_context_ = nullptr;
  // The block given back last, kept for the next of its size: the walk
  // takes and gives back one for every file it checks.
  struct FreeBlock {
    void operator()(void* block) const { ::operator delete(block); }
  };
  std::unique_ptr<void, FreeBlock> spare_block_;
  std::size_t spare_size_ = 0;
};

// The exit code of a run whose work was done but whose standard output
// was lost (a full disk, a closed descriptor); no other cause uses it.
inline constexpr int kExitOutputLost = 5;

// Opens whichever of the standard descriptors 0, 1 and 2 is closed at
// start onto a descriptor that takes no writes, so that no file the
// program opens later gets its number and receives the screen or the
// diagnostics; output to it then fails like output to a closed one.
void OccupyClosedStandardStreams();

}  // namespace velk::posix
