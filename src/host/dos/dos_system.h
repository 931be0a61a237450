// The process side on DOS: the command tail and environment of the
// program segment prefix, interrupt calls and vectors, the critical-error
// routine behind interrupt 24h, program runs, the heap, the program end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/platform/platform.h"
#include "host/dos/dos_files.h"

namespace velk::dos {

class DosSystemServices final : public DosSystem {
 public:
  explicit DosSystemServices(DosFileServices& files) : files_(files) {}

  // Reads the command tail and takes interrupts 1Bh and 23h.
  void Start();

  [[nodiscard]] std::uint16_t ParamCount() const override;
  [[nodiscard]] PathText ParamStr(std::uint16_t index) const override;
  [[nodiscard]] ShortText Environment(const ShortText& name) const override;
  DosVersion Version() override;
  TimeOfDay GetTime() override;
  void Intr(std::uint8_t number, Registers& regs) override;
  FarPointer GetIntVec(std::uint8_t number) override;
  void SetIntVec(std::uint8_t number, FarPointer vector) override;
  void SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                               void* context) override;
  [[nodiscard]] std::uint32_t CallNumber() const override;
  void SwapVectors() override;
  void Exec(const PathText& program, const ShortText& params) override;
  void* TakeBlock(std::size_t size) override;
  void ReleaseBlock(void* block, std::size_t size) override;
  [[nodiscard]] FarPointer FailureAddress() const override { return failure_; }

  // Interrupt 24h, from VelkCriticalEntry: the routine's answer, or
  // Fail while there is none.
  std::uint8_t CriticalError(const Registers& regs);

 protected:
  [[noreturn]] void EndProgram(int code) override;

 private:
  // The vectors the program takes over, with their values at start.
  struct TakenVector {
    std::uint8_t number;
    FarPointer start;
    FarPointer held;  // the program's own while handed back
  };
  static constexpr std::size_t kTaken = 3;  // 1Bh, 23h, 24h

  void TakeVector(std::size_t slot, std::uint8_t number, void (*entry)());
  [[nodiscard]] std::size_t HeapSize() const;

  DosFileServices& files_;
  // The command tail as DOS passed it: at most 127 characters.
  std::array<char, 128> tail_{};
  std::size_t tail_length_ = 0;
  PathText own_path_;
  std::array<TakenVector, kTaken> taken_{};
  bool swapped_ = false;
  CriticalErrorRoutine routine_ = nullptr;
  void* routine_context_ = nullptr;
  bool block_taken_ = false;
  FarPointer failure_;
};

}  // namespace velk::dos
