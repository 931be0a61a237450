// Device errors of host calls through the critical-error routine.
#include "host/posix/posix_critical.h"

#include "host/posix/posix_system.h"

namespace velk::posix {

void CriticalGate::BeginCall() const { system_.BeginCall(); }
namespace {

// AH on entry: Fail, Retry and Ignore allowed, the data area of the disk,
// and bit 0 for a write.
constexpr std::uint8_t kAllowedAll = 0x38;
constexpr std::uint8_t kDataArea = 0x06;
constexpr std::uint8_t kWriting = 0x01;

bool Writes(HostOperation op) { return op == HostOperation::kWrite; }

}  // namespace

std::optional<std::uint8_t> CriticalCodeOf(int error, HostOperation op) {
  switch (error) {
    case EROFS:
      if (Writes(op)) return kCriticalWriteProtect;
      return std::nullopt;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kCriticalNotReady;
    case EIO:
      return Writes(op) ? kCriticalWriteFault : kCriticalReadFault;
    default:
      return std::nullopt;
  }
}

Registers CriticalErrorRegisters(std::uint8_t code, HostOperation op) {
  Registers regs;
  const auto flags = static_cast<std::uint8_t>(kAllowedAll | kDataArea |
                                               (Writes(op) ? kWriting : 0));
  regs.ax = static_cast<std::uint16_t>((flags << 8) | kHostDrive);
  regs.di = code;
  // BP:SI stays 0000:0000, where the host's memory reads 0: the attribute
  // word of a block device.
  return regs;
}

bool CriticalGate::AskRetry(HostOperation op, int error) const {
  const std::optional<std::uint8_t> code = CriticalCodeOf(error, op);
  if (!code) return false;
  const DosSystem::CriticalErrorRoutine routine = system_.CriticalRoutine();
  if (routine == nullptr || !can_prompt_) return false;
  // Ignore cannot make a failed host call work, so it fails like Fail.
  return routine(system_.CriticalContext(),
                 CriticalErrorRegisters(*code, op)) == kCriticalRetry;
}

}  // namespace velk::posix
