// The critical-error handler (interrupt 24h): turns DOS's error information
// into a message, asks the user on a pop-up in the bottom screen row and
// hands DOS its answer.
#pragma once

#include <array>
#include <cstdint>

#include "core/console/direct_screen.h"
#include "core/platform/platform.h"

namespace velk {

// Answers to DOS (AL on return). Abort (2) is never given.
inline constexpr std::uint8_t kAnswerIgnore = 0;
inline constexpr std::uint8_t kAnswerRetry = 1;
inline constexpr std::uint8_t kAnswerFail = 3;

inline constexpr std::uint8_t kNoDrive = 0xFF;
// Bits of AH on entry.
inline constexpr std::uint8_t kCriticalNotDisk = 0x80;
inline constexpr std::uint8_t kCriticalFailAllowed = 0x08;
// Device attribute word: bit 15 marks a character device.
inline constexpr std::uint16_t kDeviceIsCharacter = 0x8000;

inline constexpr std::uint8_t kPopupAttribute = 0x70;   // black on grey
inline constexpr std::uint8_t kPromptAttribute = 0x74;  // red on grey
inline constexpr std::uint8_t kPromptColumn = 59;

// What the handler needs while a file operation is under way.
struct CriticalErrorState {
  DosSystem* system = nullptr;
  ConsoleIo* console = nullptr;
  PcHardware* hardware = nullptr;
  VideoState video;
  FarPointer SavedCriticalVector;  // interrupt 24h before InitCriticalErrors
  std::array<std::uint8_t, kBytesPerRow> save_area{};
  // A Retry was given to DOS code 12 where Fail is not allowed, in the
  // DOS call numbered retried_call; its repetition gets Ignore, so a
  // lasting fault cannot loop.
  bool retried_invalid_access = false;
  std::uint32_t retried_call = 0;
};

struct CriticalCause {
  std::uint16_t ErrorNumber = 0;
  std::uint8_t drive = kNoDrive;
};

// The error number and drive from DOS's registers and the device header's
// attribute word.
[[nodiscard]] CriticalCause DeriveCriticalCause(const Registers& regs,
                                                std::uint16_t device_attribute);

// The pop-up line: "Error: ", the text of the message table, "!".
[[nodiscard]] ShortText CriticalMessageLine(std::uint16_t error_number,
                                            std::uint8_t drive);

// Installs the handler; registers RestoreCriticalVector as an exit
// procedure. `state` must live until the program ends.
void InitCriticalErrors(Platform& platform, CriticalErrorState& state);

// The interrupt routine, in the form DosSystem::SetCriticalErrorRoutine
// takes; `context` is the CriticalErrorState.
std::uint8_t CriticalErrorEntry(void* context, const Registers& regs);

// Shows the pop-up and reads the answer: 0 retry, anything else fail.
// The key Q ends the program with exit code 1.
std::uint16_t CriticalErrorPrompt(CriticalErrorState& state,
                                  std::uint16_t error_number,
                                  std::uint8_t drive);

// Exit procedure: interrupt 24h as it was before InitCriticalErrors.
void RestoreCriticalVector(void* context);

}  // namespace velk
