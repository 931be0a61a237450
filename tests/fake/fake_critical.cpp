// Critical errors of the fake file system: device errors a test arranges
// and write-protected drives, raised through the system's routine.
#include "fake/fake_files.h"
#include "fake/fake_files_entries.h"
#include "fake/fake_system.h"

namespace velk::fake {

namespace {

// A critical-error routine that keeps answering Retry to a lasting fault
// would hang the test; past this many retries the fake fails the call.
constexpr int kRetryLimit = 1000;

}  // namespace

// ---- Critical errors.

std::optional<CriticalFault> FakeFiles::TakeFault(FileOp op, int drive,
                                                  const std::string& path) {
  for (auto& fault : faults_) {
    if (fault.times == 0) continue;
    if (fault.op != FileOp::kAny && fault.op != op) continue;
    const std::string want = UpperAscii(fault.path);
    const bool drive_only = want.size() == 2 && want[1] == ':';
    bool hit = want.empty();
    if (!hit && drive_only) hit = want[0] == 'A' + drive;
    if (!hit && !drive_only) {
      // The path itself or anything below it.
      const std::string below = want.back() == '\\' ? want : want + "\\";
      hit = path == want || path.rfind(below, 0) == 0;
    }
    if (!hit) continue;
    if (fault.times > 0) --fault.times;
    return fault;
  }
  return std::nullopt;
}

std::optional<CriticalFault> FakeFiles::ProtectionFault(int drive) const {
  const Drive* d = DriveAt(drive);
  if (d == nullptr || !d->write_protected) return std::nullopt;
  CriticalFault fault;
  fault.error = 0;  // write-protect
  return fault;
}

FakeFiles::Outcome FakeFiles::Critical(FileOp op, int drive,
                                       const std::string& path, bool write,
                                       bool protection, std::uint16_t& code) {
  system_.BeginCall();
  for (int attempt = 0;; ++attempt) {
    // Looked for again at every retry: a count may run out, a test's
    // routine may lift the protection.
    const std::optional<CriticalFault> fault =
        protection ? ProtectionFault(drive) : TakeFault(op, drive, path);
    if (!fault) return Outcome::kProceed;
    const std::uint8_t ah = fault->flags.value_or(
        static_cast<std::uint8_t>(0x38 | 0x06 | (write ? 0x01 : 0x00)));
    const std::uint8_t al =
        fault->drive.value_or(static_cast<std::uint8_t>(drive));
    Registers regs;
    regs.ax = static_cast<std::uint16_t>((ah << 8) | al);
    regs.di = fault->error;
    const FarPointer header = system_.AddDeviceHeader(fault->device_attribute);
    regs.bp = header.segment;
    regs.si = header.offset;
    std::uint8_t answer = attempt >= kRetryLimit
                              ? std::uint8_t{3}
                              : system_.RaiseCriticalError(regs);
    critical_log.push_back({op, path, regs, answer});
    // DOS turns an answer the flags do not allow into Fail (bit 5:
    // Ignore allowed, bit 4: Retry allowed). A Fail that is not allowed
    // would become Abort; the fake keeps it a Fail.
    if ((answer == 0 && (ah & 0x20) == 0) ||
        (answer == 1 && (ah & 0x10) == 0)) {
      answer = 3;
    }
    if (answer == 0) return protection ? Outcome::kIgnore : Outcome::kProceed;
    if (answer == 1) continue;
    code = static_cast<std::uint16_t>(kCriticalBase + fault->error);
    return Outcome::kFail;
  }
}

FakeFiles::Outcome FakeFiles::CriticalIo(FileOp op, int drive,
                                         const std::string& path, bool write,
                                         bool protection) {
  std::uint16_t code = 0;
  const Outcome outcome = Critical(op, drive, path, write, protection, code);
  if (outcome == Outcome::kFail) SetIo(code);
  return outcome;
}

FakeFiles::Outcome FakeFiles::CriticalDos(FileOp op, int drive,
                                          const std::string& path, bool write,
                                          bool protection) {
  std::uint16_t code = 0;
  const Outcome outcome = Critical(op, drive, path, write, protection, code);
  if (outcome == Outcome::kFail) dos_error_ = code;
  return outcome;
}

void FakeFiles::ArrangeCriticalError(CriticalFault fault) {
  const bool drive_only = fault.path.size() == 2 && fault.path[1] == ':';
  if (!fault.path.empty() && !drive_only) {
    fault.path = ToString(ExpandPath(PathText::FromBytes(fault.path)).Bytes());
  }
  faults_.push_back(std::move(fault));
}

void FakeFiles::ClearCriticalErrors() { faults_.clear(); }

}  // namespace velk::fake
