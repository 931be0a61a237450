// Host file calls that fail on demand through the critical-error routine.
#include "support/faulty_files.h"

#include <csignal>

#include "host/posix/posix_critical.h"

namespace velk::testing {
namespace {

using posix::HostOperation;

// The host matches a fault on the last component, the name it opens below
// its directory descriptor.
std::string_view LastComponent(const PathText& path) {
  const std::string_view text(path.Data(), path.ByteSize());
  const std::size_t slash = text.rfind('/');
  // "/tmp/a/GAME.COM" gives "GAME.COM", and a path without a slash comes back whole. The result is
  // a view into the path's own bytes, so it must not outlive the path; Opened copies it into a
  // string for that reason.
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

// The one host object serves as the files and as all four capabilities, so no capability pointer
// is null and InPlatform routes each of them through this decorator.
FaultyFiles::FaultyFiles(posix::PosixFiles& inner,
                         const posix::PosixSystem& system, bool can_prompt,
                         std::vector<HostFault> faults)
    : ForwardingFiles(inner, &inner, &inner, &inner, &inner),
      system_(system),
      can_prompt_(can_prompt),
      faults_(std::move(faults)) {}

bool FaultyFiles::TakeFault(HostOperation op, std::string_view name,
                            int& error) {
  for (HostFault& fault : faults_) {
    // Spent faults stay in the list with count 0 and are skipped; a count of -1 passes here and is
    // never lowered, so that fault does not run out.
    if (fault.count == 0 || fault.op != op) continue;
    if (!fault.name.empty() &&
        name.find(fault.name) == std::string_view::npos) {
      continue;
    }
    if (fault.count > 0) --fault.count;
    ++raised_;
    if (fault.signal != 0) {
      // The call goes on once the signal was handled (or the process ends).
      ::raise(fault.signal);
      // The search goes on after a signal, so a later entry in the list can still fail the same
      // call.
      continue;
    }
    error = fault.error;
    return true;
  }
  return false;
}

std::optional<int> FaultyFiles::Failure(HostOperation op,
                                        std::string_view name) {
  int error = 0;
  // Each Retry looks for a fault again. With one matching fault of count 2 and a routine that
  // answers Retry, two attempts fail, the third finds nothing, and the call goes on to the real
  // layer. With count -1 the loop lasts until the routine gives another answer.
  while (TakeFault(op, name, error)) {
    const std::optional<std::uint8_t> code = posix::CriticalCodeOf(error, op);
    const DosSystem::CriticalErrorRoutine routine = system_.CriticalRoutine();
    if (!code || routine == nullptr || !can_prompt_) return error;
    const Registers regs = posix::CriticalErrorRegisters(*code, op);
    if (routine(system_.CriticalContext(), regs) != posix::kCriticalRetry) {
      return error;
    }
  }
  return std::nullopt;
}

void FaultyFiles::Fail(int error, HostOperation op) {
  (void)inner_.IoResult();  // this failure replaces an older one
  pending_ = posix::DosErrorFromErrno(error, op);
}

// A failure of the real layer after the faulty one is the later failure.
std::uint16_t FaultyFiles::IoResult() {
  const std::uint16_t inner = inner_.IoResult();
  const std::uint16_t result = inner != 0 ? inner : pending_;
  // Cleared even when the inner result wins, or the older failure would surface at the next query.
  pending_ = 0;
  return result;
}

FileHandle FaultyFiles::Opened(const PathText& path, std::uint8_t access,
                               FileHandle file) {
  // Assigning a whole new entry also resets the repairing flag if the handle number was used
  // before.
  if (file != kNoFile)
    held_[file] = Held{std::string(LastComponent(path)), access, false};
  return file;
}

FileHandle FaultyFiles::Open(const PathText& path, std::uint8_t mode) {
  // An access the host refuses never reaches the device.
  if ((mode & kOpenAccessMask) > kOpenReadWrite) return inner_.Open(path, mode);
  if (const auto error = Failure(HostOperation::kOpen, LastComponent(path))) {
    Fail(*error, HostOperation::kOpen);
    return kNoFile;
  }
  // Only the access bits are stored, because Transferring compares them for equality and other
  // mode bits would defeat that.
  return Opened(path, mode & kOpenAccessMask, inner_.Open(path, mode));
}

FileHandle FaultyFiles::Create(const PathText& path) {
  if (const auto error = Failure(HostOperation::kOpen, LastComponent(path))) {
    Fail(*error, HostOperation::kOpen);
    return kNoFile;
  }
  return Opened(path, kOpenReadWrite, inner_.Create(path));
}

FileHandle FaultyFiles::CreateNew(const PathText& path) {
  if (const auto error = Failure(HostOperation::kOpen, LastComponent(path))) {
    Fail(*error, HostOperation::kOpen);
    return kNoFile;
  }
  return Opened(path, kOpenReadWrite, inner_.CreateNew(path));
}

// Like the host: a handle the real layer refuses, and a repair's writes
// held in memory, never reach the device.
FaultyFiles::Held* FaultyFiles::Transferring(FileHandle file,
                                             std::uint8_t refused_access) {
  const auto it = held_.find(file);
  // During a repair reads bypass the faults as well, not just writes.
  if (it == held_.end() || it->second.access == refused_access ||
      it->second.repairing) {
    return nullptr;
  }
  return &it->second;
}

std::uint16_t FaultyFiles::Read(FileHandle file, std::span<std::uint8_t> buffer,
                                std::uint16_t* moved) {
  const Held* held = Transferring(file, kOpenWriteOnly);
  // An empty transfer uses up no fault.
  if (held != nullptr && !buffer.empty()) {
    if (const auto error = Failure(HostOperation::kRead, held->name)) {
      Fail(*error, HostOperation::kRead);
      if (moved != nullptr) *moved = 0;
      return 0;
    }
  }
  return inner_.Read(file, buffer, moved);
}

std::uint16_t FaultyFiles::Write(FileHandle file,
                                 std::span<const std::uint8_t> buffer,
                                 std::uint16_t* moved) {
  const Held* held = Transferring(file, kOpenReadOnly);
  if (held != nullptr && !buffer.empty()) {
    if (const auto error = Failure(HostOperation::kWrite, held->name)) {
      Fail(*error, HostOperation::kWrite);
      if (moved != nullptr) *moved = 0;
      return 0;
    }
  }
  return inner_.Write(file, buffer, moved);
}

void FaultyFiles::Truncate(FileHandle file) {
  if (const Held* held = Transferring(file, kOpenReadOnly)) {
    // Truncation draws on the same write faults as Write and Erase, so a fault of count 1 spent by
    // one of them no longer fails the others.
    if (const auto error = Failure(HostOperation::kWrite, held->name)) {
      Fail(*error, HostOperation::kWrite);
      return;
    }
  }
  inner_.Truncate(file);
}

void FaultyFiles::Close(FileHandle file) {
  held_.erase(file);
  inner_.Close(file);
}

void FaultyFiles::Erase(const PathText& path) {
  if (const auto error = Failure(HostOperation::kWrite, LastComponent(path))) {
    Fail(*error, HostOperation::kWrite);
    return;
  }
  inner_.Erase(path);
}

StepResult FaultyFiles::StartRepair(FileHandle file) {
  const StepResult started = ForwardingFiles::StartRepair(file);
  // The count check comes first because indexing the map with an unknown handle would insert a
  // nameless entry.
  if (started == StepResult::kDone && held_.count(file) != 0) {
    held_[file].repairing = true;
  }
  return started;
}

StepResult FaultyFiles::FinishRepair(FileHandle file) {
  // Cleared whatever the inner call returns, so later transfers on this handle can meet faults
  // again.
  if (held_.count(file) != 0) held_[file].repairing = false;
  return ForwardingFiles::FinishRepair(file);
}

// The erase of a checked file removes its name: a write of the medium.
StepResult FaultyFiles::EraseChecked(FileHandle file) {
  const auto it = held_.find(file);
  // Looked up directly rather than through Transferring, so a read-only handle or one under repair
  // can fail here too.
  if (it != held_.end()) {
    if (const auto error = Failure(HostOperation::kWrite, it->second.name)) {
      Fail(*error, HostOperation::kWrite);
      return StepResult::kFailed;
    }
  }
  return ForwardingFiles::EraseChecked(file);
}

}  // namespace velk::testing
