// Device errors of host calls through the critical-error routine.
#include "platform/posix/posix_critical.h"

#include <cstdlib>

#include "platform/posix/posix_console.h"
#include "platform/posix/posix_system.h"

namespace velk::posix {
namespace {

// AH on entry: Fail, Retry and Ignore allowed, the data area of the disk,
// and bit 0 for a write.
constexpr std::uint8_t kAllowedAll = 0x38;
constexpr std::uint8_t kDataArea = 0x06;
constexpr std::uint8_t kWriting = 0x01;
constexpr std::uint8_t kAnswerRetry = 1;

bool Writes(HostOperation op) { return op == HostOperation::kWrite; }

std::optional<HostOperation> OperationNamed(std::string_view name) {
  if (name == "open") return HostOperation::kOpen;
  if (name == "read") return HostOperation::kRead;
  if (name == "write") return HostOperation::kWrite;
  if (name == "other") return HostOperation::kOther;
  return std::nullopt;
}

// A decimal count of at most nine digits; "-1" for a lasting fault.
std::optional<int> NumberNamed(std::string_view text) {
  if (text == "-1") return -1;
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> ErrorNamed(std::string_view name) {
  if (name == "EIO") return EIO;
  if (name == "ENXIO") return ENXIO;
  if (name == "ENODEV") return ENODEV;
  if (name == "ENOMEDIUM") return ENOMEDIUM;
  if (name == "EROFS") return EROFS;
  return NumberNamed(name);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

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

std::optional<std::vector<HostFault>> ParseHostFaults(std::string_view text) {
  std::vector<HostFault> faults;
  for (const std::string_view item : Split(text, ',')) {
    const std::vector<std::string_view> field = Split(item, ':');
    if (field.size() < 3 || field.size() > 4) return std::nullopt;
    const std::optional<HostOperation> op = OperationNamed(field[0]);
    const std::optional<int> error = ErrorNamed(field[1]);
    const std::optional<int> count = NumberNamed(field[2]);
    if (!op || !error || !count) return std::nullopt;
    HostFault fault{*op, *error, *count, {}};
    if (field.size() == 4) fault.name = std::string(field[3]);
    faults.push_back(std::move(fault));
  }
  return faults;
}

bool CriticalGate::TakeFault(HostOperation op, std::string_view name) {
  for (HostFault& fault : faults_) {
    if (fault.count == 0 || fault.op != op) continue;
    if (!fault.name.empty() &&
        name.find(fault.name) == std::string_view::npos) {
      continue;
    }
    if (fault.count > 0) --fault.count;
    last_error_ = fault.error;
    return true;
  }
  return false;
}

bool CriticalGate::CanPrompt() const {
  if (terminal_for_test.has_value()) return *terminal_for_test;
  return console_ != nullptr && console_->terminal_input() &&
         console_->terminal_output();
}

bool CriticalGate::AskRetry(HostOperation op, int error) {
  const std::optional<std::uint8_t> code = CriticalCodeOf(error, op);
  if (!code) return false;
  ++raised;
  const DosSystem::CriticalErrorRoutine routine = system_.critical_routine();
  // An unattended run never waits: without a terminal the answer is Fail.
  if (routine == nullptr || !CanPrompt()) return false;
  ++asked;
  Registers regs;
  const auto flags = static_cast<std::uint8_t>(kAllowedAll | kDataArea |
                                               (Writes(op) ? kWriting : 0));
  regs.ax = static_cast<std::uint16_t>((flags << 8) | kHostDrive);
  regs.di = *code;
  // BP:SI stays 0000:0000, where the host's memory reads 0: the attribute
  // word of a block device. Ignore cannot make a failed host call work,
  // so it fails like Fail.
  return routine(system_.critical_context(), regs) == kAnswerRetry;
}

}  // namespace velk::posix
