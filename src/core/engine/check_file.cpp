// The per-file infection check: open, locate the entry, read the body,
// apply the detection rule, and repair or report; and wipe-and-erase.
#include "core/engine/check_file.h"

#include <array>

#include "core/platform/assert.h"
#include "core/rules/detect.h"
#include "core/rules/entry_point.h"
#include "core/rules/mz_header.h"
#include "core/rules/repair_plan.h"
#include "core/rules/variants.h"

namespace velk {
namespace {

// Another program may change a file under its check (on the host: another
// run repairing or erasing it). The host then says so, and what is there
// now is checked again, a few times at most; DOS never says so.
constexpr int kLooks = 16;
// A file refused for writing (access denied, or a write-protected medium
// whose failure the user answered) is still checked, read-only. Not after
// any other device error: the user has answered it once already, and a
// second open would meet it again.
// A failure answered at the critical-error prompt: DOS's "fail on
// interrupt 24h", or a run-time code of a device error.
[[nodiscard]] bool IsDeviceError(std::uint16_t io_result) {
  return io_result == kErrFailOnCritical ||
         (io_result >= kErrWriteProtect && io_result <= kErrDeviceFault);
}

[[nodiscard]] bool IsNotFound(std::uint16_t error) {
  return error == kErrFileNotFound || error == kErrPathNotFound;
}

[[nodiscard]] bool RefusedForWriting(std::uint16_t io_result) {
  return io_result == kErrAccessDenied || io_result == kErrWriteProtect;
}

[[nodiscard]] std::uint8_t WithAccess(std::uint8_t mode, std::uint8_t access) {
  return static_cast<std::uint8_t>((mode & ~kOpenAccessMask) | access);
}

// The shared default open mode gets read/write access for one check;
// sharing and inheritance bits stay. Restored on every way out.
class OpenModeScope {
 public:
  explicit OpenModeScope(SharedState& shared)
      : shared_(shared), saved_(shared.DefaultOpenMode) {
    shared_.DefaultOpenMode = WithAccess(saved_, kOpenReadWrite);
  }
  ~OpenModeScope() { shared_.DefaultOpenMode = saved_; }
  OpenModeScope(const OpenModeScope&) = delete;
  OpenModeScope& operator=(const OpenModeScope&) = delete;
  [[nodiscard]] std::uint8_t ReadOnlyMode() const {
    return WithAccess(saved_, kOpenReadOnly);
  }

 private:
  SharedState& shared_;
  std::uint8_t saved_;
};

// The one heap block of a check: the bytes read from the entry point and,
// past the longest removable body, the repair's scratch area. Given back
// on every path.
class EntryBlock {
 public:
  explicit EntryBlock(DosSystem& system)
      : system_(system),
        bytes_(static_cast<std::uint8_t*>(system.TakeBlock(kEntryBlockSize))) {}
  ~EntryBlock() {
    if (bytes_ != nullptr) system_.ReleaseBlock(bytes_, kEntryBlockSize);
  }
  EntryBlock(const EntryBlock&) = delete;
  EntryBlock& operator=(const EntryBlock&) = delete;
  [[nodiscard]] bool Taken() const { return bytes_ != nullptr; }
  [[nodiscard]] std::span<std::uint8_t> All() const {
    VELK_ASSERT(bytes_ != nullptr);
    return {bytes_, kEntryBlockSize};
  }

 private:
  DosSystem& system_;
  std::uint8_t* bytes_;
};

class OpenFile {
 public:
  explicit OpenFile(DosFiles& files) : files_(files) {}
  ~OpenFile() { Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  bool Open(const PathText& path, std::uint8_t mode) {
    Close();
    handle_ = files_.Open(path, mode);
    writable_ = (mode & kOpenAccessMask) != kOpenReadOnly;
    return handle_ != kNoFile;
  }
  void Close() {
    if (handle_ != kNoFile) files_.Close(handle_);
    handle_ = kNoFile;
  }
  [[nodiscard]] FileHandle Handle() const {
    VELK_ASSERT(handle_ != kNoFile);
    return handle_;
  }
  [[nodiscard]] bool Writable() const { return writable_; }

 private:
  DosFiles& files_;
  FileHandle handle_ = kNoFile;
  bool writable_ = false;
};

// What the check learnt about the file, for the repair.
struct Findings {
  std::array<std::uint8_t, mz::kHeaderReadSize> header{};
  std::size_t header_length = 0;
  std::int32_t entry = 0;
  std::span<const std::uint8_t> body;  // the bytes read from the entry
  [[nodiscard]] std::span<const std::uint8_t> HeaderRead() const {
    VELK_ASSERT(header_length <= header.size());
    return std::span<const std::uint8_t>(header).first(header_length);
  }
};

// Reads exactly what a buffer can take from `position`; the count read, or
// -1 when the position could not be set or the read failed.
[[nodiscard]] std::int32_t ReadAt(DosFiles& files, FileHandle file,
                                  std::int32_t position,
                                  std::span<std::uint8_t> buffer) {
  (void)files.IoResult();
  files.Seek(file, position);
  if (files.IoResult() != 0) return -1;
  std::uint16_t moved = 0;
  files.Read(file, buffer, &moved);
  if (files.IoResult() != 0) return -1;
  return moved;
}

[[nodiscard]] constexpr Verdict NotExamined(NotExaminedReason reason) {
  return {Outcome::kNotExamined, 0, reason};
}

// Why a file that the walk listed could not be opened (`error`, the open's
// result): gone, or no longer a plain file (a directory or, on the host, a
// link in its place); else refused or a device error.
[[nodiscard]] Verdict NotOpened(DosFiles& files, const PathText& path,
                                std::uint16_t error) {
  if (error == kErrFileNotFound || error == kErrPathNotFound) {
    return NotExamined(NotExaminedReason::kVanished);
  }
  // A device error has been answered once: the drive is asked nothing
  // more for this file.
  if (IsDeviceError(error)) return NotExamined(NotExaminedReason::kUnreadable);
  // The host: another run held it (changing it in place) past the wait.
  if (error == kErrLockViolation)
    return NotExamined(NotExaminedReason::kLocked);
  const std::uint16_t attributes = files.GetAttributes(path);
  if (files.DosError() != 0 ||
      (attributes & (kAttrDirectory | kAttrVolumeLabel)) != 0) {
    return NotExamined(NotExaminedReason::kVanished);
  }
  return NotExamined(NotExaminedReason::kUnreadable);
}

[[nodiscard]] bool SameBytes(std::span<const std::uint8_t> a,
                             std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// After a reopen: the file must still be the one that was checked. The
// scratch area of the block lies past the longest removable body.
[[nodiscard]] bool StillTheSame(DosFiles& files, FileHandle file,
                                const Findings& f,
                                std::span<std::uint8_t> scratch) {
  const auto header = scratch.first(mz::kHeaderReadSize);
  if (ReadAt(files, file, 0, header) !=
          static_cast<std::int32_t>(f.header_length) ||
      !SameBytes(header.first(f.header_length), f.HeaderRead())) {
    return false;
  }
  // One byte more than the body, to see that the file ends where it did.
  VELK_ASSERT(f.body.size() < scratch.size());
  const auto body = scratch.first(f.body.size() + 1);
  const std::int32_t got = ReadAt(files, file, f.entry, body);
  return got == static_cast<std::int32_t>(f.body.size()) &&
         SameBytes(body.first(f.body.size()), f.body);
}

// The writes of a repair; each step checks its own I/O result.
class RepairWrites {
 public:
  RepairWrites(DosFiles& files, FileHandle file) : files_(files), file_(file) {}

  [[nodiscard]] bool WriteAt(std::int32_t position,
                             std::span<const std::uint8_t> bytes) {
    (void)files_.IoResult();
    files_.Seek(file_, position);
    if (files_.IoResult() != 0) return false;
    std::uint16_t moved = 0;
    files_.Write(file_, bytes, &moved);
    touched_ = true;
    return files_.IoResult() == 0 && moved == bytes.size();
  }

  [[nodiscard]] bool CutAt(std::int32_t position) {
    (void)files_.IoResult();
    files_.Seek(file_, position);
    if (files_.IoResult() != 0) return false;
    files_.Truncate(file_);
    touched_ = true;
    if (files_.IoResult() != 0) return false;
    const std::int32_t size = files_.FileSize(file_);
    return files_.IoResult() == 0 && size == position;
  }

  [[nodiscard]] bool SetStamp(PackedTime stamp) {
    files_.SetTimeStamp(file_, stamp);
    return files_.DosError() == 0;
  }

  // Puts back what the writes may have changed: the header words, the body
  // if the cut went through, and the stamp. Best effort.
  void Undo(const Findings& f, PackedTime stamp) {
    if (!touched_) return;
    const auto words = std::span<const std::uint8_t>(f.header).subspan(
        mz::kRepairFirst, mz::kRepairEnd - mz::kRepairFirst);
    (void)WriteAt(static_cast<std::int32_t>(mz::kRepairFirst), words);
    const std::int32_t size = files_.FileSize(file_);
    if (size == f.entry) (void)WriteAt(f.entry, f.body);
    (void)SetStamp(stamp);
  }

 private:
  DosFiles& files_;
  FileHandle file_;
  bool touched_ = false;
};

// Attributes cleared for the repair and put back on every way out: when
// the repair returns, and, should the program end inside it (Q at a
// device-error prompt, Ctrl-Break), by an exit procedure, since no
// destructor runs at a program end.
class AttributeScope {
 public:
  AttributeScope(DosSystem& system, DosFiles& files, const PathText& path)
      : system_(system), files_(files), path_(path) {
    saved_ = files_.GetAttributes(path_);
    if (files_.DosError() != 0) return;
    system_.RegisterExitProc(&PutBackAtExit, this);
    files_.SetAttributes(path_, 0);
    cleared_ = files_.DosError() == 0;
    if (!cleared_) system_.UnregisterExitProc(&PutBackAtExit, this);
  }
  ~AttributeScope() {
    PutBack();
    system_.UnregisterExitProc(&PutBackAtExit, this);
  }
  AttributeScope(const AttributeScope&) = delete;
  AttributeScope& operator=(const AttributeScope&) = delete;
  [[nodiscard]] bool Cleared() const { return cleared_; }

 private:
  static void PutBackAtExit(void* context) {
    static_cast<AttributeScope*>(context)->PutBack();
  }
  void PutBack() {
    if (!cleared_) return;
    cleared_ = false;
    files_.SetAttributes(path_, saved_);
  }

  DosSystem& system_;
  DosFiles& files_;
  const PathText& path_;
  std::uint16_t saved_ = 0;
  bool cleared_ = false;
};

// A write that the user answered with Ignore on a protected disk reports
// success without reaching it; reading the header back shows it.
[[nodiscard]] bool HeaderReadsBack(DosFiles& files, FileHandle file,
                                   const RepairPlan& plan,
                                   std::span<std::uint8_t> scratch) {
  const auto header = scratch.first(mz::kRepairEnd);
  return ReadAt(files, file, 0, header) ==
             static_cast<std::int32_t>(mz::kRepairEnd) &&
         SameBytes(
             header,
             std::span<const std::uint8_t>(plan.header).first(mz::kRepairEnd));
}

// The repair: header words from the tail, the body cut off, the size
// fields and the stamp. kDone only when every step took effect; kChanged
// when the host found the file changed since it was read.
[[nodiscard]] StepResult Repair(Platform& platform, const PathText& path,
                                std::uint8_t read_write_mode, OpenFile& file,
                                const Findings& f,
                                std::span<std::uint8_t> scratch) {
  DosFiles& files = platform.files;
  const RepairPlan plan = PlanRepair(f.HeaderRead(), f.entry, f.body);
  if (plan.result != PlanResult::kOk) return StepResult::kFailed;

  // A name that has gone since the check (another program erased the
  // file) leaves nothing to repair: what is there now is looked at.
  const AttributeScope attributes(platform.system, files, path);
  if (!attributes.Cleared()) {
    return IsNotFound(files.DosError()) ? StepResult::kChanged
                                        : StepResult::kFailed;
  }
  if (!file.Writable()) {
    // Checked read-only: open again for writing, now that the read-only
    // attribute is off, and make sure it is still the same file.
    if (!file.Open(path, read_write_mode)) {
      return IsNotFound(files.IoResult()) ? StepResult::kChanged
                                          : StepResult::kFailed;
    }
    if (!StillTheSame(files, file.Handle(), f, scratch)) {
      return StepResult::kFailed;
    }
  }

  // The tail words are the last bytes of the file only when the read from
  // the entry point ended at the end of the file. Where it did, another
  // size is another program's change since the check.
  (void)files.IoResult();
  const std::int32_t size = files.FileSize(file.Handle());
  if (files.IoResult() != 0) return StepResult::kFailed;
  if (size != f.entry + static_cast<std::int32_t>(f.body.size())) {
    return f.body.size() < kEntryBlockSize ? StepResult::kChanged
                                           : StepResult::kFailed;
  }

  const PackedTime stamp = files.GetTimeStamp(file.Handle());
  if (files.DosError() != 0) return StepResult::kFailed;
  // Without a transaction (DOS) the writes reach the file at once.
  RepairTransaction* const transaction = platform.repair;
  if (transaction != nullptr) {
    if (const StepResult started = transaction->StartRepair(file.Handle());
        started != StepResult::kDone) {
      return started;
    }
  }

  RepairWrites writes(files, file.Handle());
  // The whole new header in one write, then the cut.
  const auto words =
      std::span<const std::uint8_t>(plan.header)
          .subspan(mz::kRepairFirst, mz::kRepairEnd - mz::kRepairFirst);
  const bool written =
      writes.WriteAt(static_cast<std::int32_t>(mz::kRepairFirst), words) &&
      writes.CutAt(plan.new_size) && writes.SetStamp(RestoreStampYear(stamp)) &&
      HeaderReadsBack(files, file.Handle(), plan, scratch);
  if (!written) {
    // Where writes reach the file at once (DOS), put back what went through.
    writes.Undo(f, stamp);
    return StepResult::kFailed;
  }
  // A commit that fails has changed nothing.
  return transaction != nullptr ? transaction->FinishRepair(file.Handle())
                                : StepResult::kDone;
}

// What the host saw in the way of a step that was not made.
[[nodiscard]] constexpr Hindrance HindranceOf(StepResult result) {
  return result == StepResult::kLockedElsewhere   ? Hindrance::kLockedElsewhere
         : result == StepResult::kRecordNameTaken ? Hindrance::kRecordNameTaken
                                                  : Hindrance::kNone;
}

// What one look at the file came to; `look_again` when a repair or an
// erase found it changed under the check (the verdict then says that the
// repair or the erase failed).
struct Look {
  Verdict verdict;
  bool opened = false;
  bool look_again = false;
  bool gone = false;  // not opened: no entry under the name
};

[[nodiscard]] Look CheckOnce(Platform& platform, const PathText& path,
                             bool remove, bool erase,
                             std::uint8_t read_only_mode,
                             std::span<std::uint8_t> block) {
  DosFiles& files = platform.files;
  OpenFile file(files);
  if (!file.Open(path, platform.shared.DefaultOpenMode)) {
    const std::uint16_t error = files.IoResult();
    if (!RefusedForWriting(error)) {
      return {NotOpened(files, path, error), false, false, IsNotFound(error)};
    }
    if (!file.Open(path, read_only_mode)) {
      return {NotOpened(files, path, files.IoResult())};
    }
  }
  Look look{{}, true};

  Findings f;
  // What a refused first open left pending is not the read's.
  (void)files.IoResult();
  std::uint16_t moved = 0;
  files.Read(file.Handle(), f.header, &moved);
  if (files.IoResult() != 0) {
    look.verdict = NotExamined(NotExaminedReason::kUnreadable);
    return look;
  }
  f.header_length = moved <= f.header.size() ? moved : f.header.size();
  // The size is not asked for (one more call on DOS): the read ends where
  // the file does.
  const EntryRead next = NextRead(f.HeaderRead(), kSizeUnknown);
  f.entry = next.offset;
  if (next.length == 0) return look;

  VELK_ASSERT(next.length <= block.size());
  const std::int32_t read =
      ReadAt(files, file.Handle(), next.offset, block.first(next.length));
  if (read < 0) {
    look.verdict = NotExamined(NotExaminedReason::kUnreadable);
    return look;
  }
  // Only the bytes that the read delivered are file bytes.
  f.body = block.first(static_cast<std::size_t>(read));
  const Finding finding = CheckProgram(f.HeaderRead(), f.body);
  look.verdict = finding.AsVerdict();
  Verdict& verdict = look.verdict;
  if (!verdict.Infected()) return look;
  verdict.repairable =
      IsRemovableVariant(verdict.VariantLength) && HasMzMark(f.HeaderRead());

  if (remove) {
    if (finding.kind == FindingKind::kUnknownLength) {
      verdict.outcome = Outcome::kUnknownVariant;
    } else if (!HasMzMark(f.HeaderRead())) {
      // Without the MZ mark the header fields would be program bytes.
      verdict.outcome = Outcome::kRepairFailed;
    } else {
      const StepResult repaired =
          Repair(platform, path, platform.shared.DefaultOpenMode, file, f,
                 block.subspan(kScratchOffset));
      verdict.outcome = repaired == StepResult::kDone ? Outcome::kRemoved
                                                      : Outcome::kRepairFailed;
      // Another run at work on the file: its result is that run's to
      // report, never a failed repair of this one.
      if (repaired == StepResult::kBusy) {
        look.verdict = NotExamined(NotExaminedReason::kLocked);
        return look;
      }
      verdict.hindrance = HindranceOf(repaired);
      if (repaired == StepResult::kChanged) look.look_again = true;
      if (look.look_again) return look;
    }
  }
  if (erase) {
    // Without a transaction (DOS) the erase goes by name, after the line.
    const StepResult erased = platform.repair != nullptr
                                  ? platform.repair->EraseChecked(file.Handle())
                                  : StepResult::kByName;
    verdict.erasure = erased == StepResult::kDone     ? Erasure::kErased
                      : erased == StepResult::kByName ? Erasure::kByName
                                                      : Erasure::kFailed;
    look.look_again = erased == StepResult::kChanged;
    if (verdict.erasure == Erasure::kFailed) {
      verdict.hindrance = HindranceOf(erased);
    }
  }
  return look;
}

}  // namespace

Verdict CheckFile(Platform& platform, const PathText& path, bool remove,
                  bool erase) {
  const OpenModeScope mode(platform.shared);
  const EntryBlock block(platform.system);
  if (!block.Taken()) return {Outcome::kNoMemory, 0};
  Look look;
  for (int n = 0; n < kLooks; ++n) {
    const Look next = CheckOnce(platform, path, remove, erase,
                                mode.ReadOnlyMode(), block.All());
    // Nothing to look at any more under the name. No entry at all (erased
    // by another run, say): nothing is left to report but that. Anything
    // else there (a link, say): what was found stands, with the repair or
    // erase that could not be made.
    if (n > 0 && !next.opened) return next.gone ? next.verdict : look.verdict;
    look = next;
    if (!look.look_again) return look.verdict;
  }
  // Changed under every look: another run is still at work on it, and
  // reports what it does.
  return NotExamined(NotExaminedReason::kLocked);
}

void WipeAndDelete(Platform& platform, const PathText& path) {
  DosFiles& files = platform.files;
  files.SetAttributes(path, 0);
  const FileHandle file = files.Create(path);  // cuts it to zero length
  if (file != kNoFile) files.Close(file);
  files.Erase(path);
}

}  // namespace velk
