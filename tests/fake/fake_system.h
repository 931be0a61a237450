// The fake DOS machine's process side: parameters, environment, interrupt
// answers, vectors, program runs, clock, heap, exit procedures and a
// program end as DOS makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/platform.h"

namespace velk::fake {

class FakeFiles;
class FakeConsole;
class FakeHardware;

// Thrown by a program end outside FakeMachine::Run (after a test failure
// that says so): there is no program to end, and the call must not return.
// Inside Run a program end never throws: see fake_program.h.
struct ProgramExit {
  int code;
};

struct DosDate {
  std::uint16_t year = 1994, month = 6, day = 15;
};

// One interrupt call: the registers before and after.
struct InterruptCall {
  std::uint8_t number;
  Registers before;
  Registers after;
};

struct ExecCall {
  std::string program;
  std::string params;
  bool vectors_swapped;  // whether SwapVectors had handed the vectors back
};

// Device headers of critical errors. A critical error points BP:SI at a
// header of this table: segment kDeviceHeaderSegment, offset 18 * index.
// The header is laid out as DOS lays it out (next pointer, attribute word
// at offset 4, strategy, interrupt, 8-byte name). FakeHardware::ReadMemory
// is to answer addresses in that segment through DeviceHeaderByte, so that
// the critical-error routine reads the attribute word as it does on DOS.
inline constexpr std::uint16_t kDeviceHeaderSegment = 0xF100;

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
  [[nodiscard]] std::uint32_t CallNumber() const override {
    return call_number_;
  }
  // A file operation begins (its retries after a critical error do not).
  void BeginCall() { ++call_number_; }
  void SwapVectors() override;
  void Exec(const PathText& program, const ShortText& params) override;
  void* TakeBlock(std::size_t size) override;
  void ReleaseBlock(void* block, std::size_t size) override;
  FarPointer FailureAddress() const override { return {}; }

  // ---- Test side.

  // Calls the installed critical-error routine with `regs` and returns its
  // answer (0 ignore, 1 retry, 3 fail); no routine: 3.
  std::uint8_t RaiseCriticalError(const Registers& regs);
  [[nodiscard]] bool HasCriticalErrorRoutine() const {
    return critical_routine_ != nullptr;
  }

  // What a DOS without a resident helper answers (used when no
  // `on_interrupt` hook is set; a hook may call it for the rest).
  void DefaultInterrupt(std::uint8_t number, Registers& regs);

  // Blocks the program still held when it ended (DOS gives a program's
  // memory back at its end; so does the fake).
  int blocks_held_at_end = 0;

  // The header of the table with this attribute word (added when new).
  FarPointer AddDeviceHeader(std::uint16_t attribute);
  // True when `address` lies in a header of the table; the byte in `value`.
  bool DeviceHeaderByte(FarPointer address, std::uint8_t& value) const;

  // The file date and time stamp of "now".
  [[nodiscard]] PackedTime StampNow() const;

  // Blocks taken and not given back, and releases that matched no block.
  [[nodiscard]] int OutstandingBlocks() const {
    return static_cast<int>(blocks_.size());
  }
  int bad_releases = 0;
  bool heap_exhausted = false;  // TakeBlock gives no block

  // Set by tests.
  std::string own_path = "C:\\VELKSCAN.EXE";
  std::vector<std::string> params;  // parameters 1..n
  std::vector<std::pair<std::string, std::string>> environment{
      {"COMSPEC", "C:\\COMMAND.COM"}};
  DosVersion version{5, 0};
  TimeOfDay clock{12, 0, 0, 0};
  DosDate date{};
  std::uint8_t boot_drive = 3;  // 3305h answer, 1 = A:
  // DOS 4 and later know 3305h; false: answer as a DOS without it (AL
  // changed to FFh), whatever the version.
  bool answers_boot_drive = true;

  std::function<void(std::uint8_t number, Registers&)> on_interrupt;
  std::vector<InterruptCall> interrupt_log;

  // The program runner: may change the fake files. It can set exec_error
  // to make the run fail (DosError), e.g. 8 for not enough memory.
  std::function<void(const std::string& program, const std::string& params)>
      on_exec;
  std::uint16_t exec_error = 0;
  std::vector<ExecCall> exec_log;

  int swap_vectors_calls = 0;
  // Critical errors that DOS's own handler answered during a child's run.
  int system_handler_calls = 0;
  bool vectors_swapped = false;  // between an odd and an even SwapVectors

  // Wiring of the machine's parts (FakeMachine does it).
  void Attach(FakeFiles* files, FakeConsole* console, FakeHardware* hardware) {
    files_ = files;
    console_ = console;
    hardware_ = hardware;
  }

 protected:
  // As DOS ends a program: its open handles are closed and its memory
  // given back, then control returns to FakeMachine::Run, which hands the
  // code to the test. The program's frames are never unwound.
  [[noreturn]] void EndProgram(int code) override;

 private:
  FarPointer vectors_[256]{};
  CriticalErrorRoutine critical_routine_ = nullptr;
  std::uint32_t call_number_ = 0;
  void* critical_context_ = nullptr;
  std::map<void*, std::size_t> blocks_;
  std::vector<std::uint16_t> device_headers_;  // attribute words
  FakeFiles* files_ = nullptr;
  FakeConsole* console_ = nullptr;
  FakeHardware* hardware_ = nullptr;
};

}  // namespace velk::fake
