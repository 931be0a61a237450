// The platform interface: every DOS, BIOS and console service that the
// subsystems use. Three implementations: the POSIX host layer that users
// run (src/host/posix), the real DOS layer of VELKSCAN.EXE
// (src/host/dos) and the fake DOS machine of the tests (tests/fake).
// The operations mirror the DOS services one to one; what the host has
// beyond them (a repair to commit, leftovers of a repair, a place for the
// baits, a limit of handles) are capabilities that DOS does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/platform/assert.h"
#include "core/platform/container_examiner.h"
#include "core/platform/dos_types.h"
#include "core/platform/exit_procedures.h"
#include "core/platform/text.h"

namespace velk {

using FileHandle = std::int32_t;
inline constexpr FileHandle kNoFile = -1;

// How paths are spelt on this platform.
struct PathRules {
  char separator = '\\';             // between components
  bool drives = true;                // paths begin with a drive letter and ':'
  bool upper_case_scan_path = true;  // the scan path is upper-cased
  std::size_t param_limit = 79;      // the scan path is cut to this many chars
  // One trailing separator is removed from a scan path of at least this
  // many characters ("C:\" keeps its backslash, "/" stays).
  std::size_t strip_minimum = 4;
  // A scan path that names a file scans that file alone (the host); on
  // DOS such a path is an invalid path.
  bool single_file = false;
};

// How a step on a file that a check holds open ended.
enum class StepResult : std::uint8_t {
  kDone,
  kFailed,   // refused or failed: the file is as it was
  kChanged,  // the file is no longer what the check read (another program
             // changed, replaced or removed it): nothing was done, and what
             // is there now is to be checked again
  kByName,   // an erase that this platform makes by name (DOS)
  kBusy,     // another program kept the file past the wait for it (the
             // host: a run of ours, stopped or at a prompt): nothing was done
  // The host: a process not shown to be a run of ours holds a lock on the
  // file (the locks are advisory; the check read it): nothing was done.
  kLockedElsewhere,
  // The host: something that is no record of ours stands under the name
  // the repair's record takes: nothing was done.
  kRecordNameTaken,
};

// What a host repair that did not finish left behind under a name.
enum class Leftover : std::uint8_t {
  kNone,     // not a leftover (always so on DOS)
  kInUse,    // another run's repair is under way with it
  kKept,     // a leftover, kept: no remove switch, or not provably stale
  kCleared,  // a stale copy removed, or an unfinished repair completed
};

// File, directory and disk services. A failing operation of the first
// group leaves its DOS error code as the pending I/O result (IoResult);
// attribute, time-stamp and find operations set DosError instead.
class DosFiles {
 public:
  [[nodiscard]] virtual PathRules Rules() const = 0;

  // Returns the pending I/O result and clears it. A later success does not
  // clear it; a later failure replaces it.
  virtual std::uint16_t IoResult() = 0;
  // Result of the last attribute, time-stamp, find or run operation.
  [[nodiscard]] virtual std::uint16_t DosError() const = 0;

  // Opens an existing file with the open-mode byte; kNoFile on failure.
  virtual FileHandle Open(const PathText& path, std::uint8_t mode) = 0;
  // Creates a file, or cuts an existing one to zero length; normal
  // attributes. kNoFile on failure.
  virtual FileHandle Create(const PathText& path) = 0;
  // Creates a file that must not exist yet (DOS function 5Bh): fails with
  // error 80 when any entry of that name exists. Never follows a link.
  virtual FileHandle CreateNew(const PathText& path) = 0;
  // Moves up to buffer.size() bytes. With `moved` the count is stored there
  // and a short transfer is no error; without it a short transfer leaves
  // error 100 (read) or 101 (write) pending. Returns the count.
  virtual std::uint16_t Read(FileHandle file, std::span<std::uint8_t> buffer,
                             std::uint16_t* moved) = 0;
  virtual std::uint16_t Write(FileHandle file,
                              std::span<const std::uint8_t> buffer,
                              std::uint16_t* moved) = 0;
  virtual void Seek(FileHandle file, std::int32_t position) = 0;
  // Drops every byte from the current position on.
  virtual void Truncate(FileHandle file) = 0;
  virtual std::int32_t FileSize(FileHandle file) = 0;
  virtual void Close(FileHandle file) = 0;
  virtual void Erase(const PathText& path) = 0;

  // 0 on failure.
  virtual std::uint16_t GetAttributes(const PathText& path) = 0;
  virtual void SetAttributes(const PathText& path, std::uint16_t attr) = 0;
  virtual PackedTime GetTimeStamp(FileHandle file) = 0;
  // A stamp set after the last write survives the close.
  virtual void SetTimeStamp(FileHandle file, PackedTime stamp) = 0;

  // Listing: a non-zero DosError ends it (18: no more files).
  virtual void FindFirst(const PathText& pattern, std::uint8_t mask,
                         SearchRec& rec) = 0;
  virtual void FindNext(SearchRec& rec) = 0;
  // Gives back what a listing holds: on DOS the listing's own find state
  // (its disk transfer area in the layer's table, which `listing` names),
  // on the host a directory handle. Every listing is closed, exhausted or
  // not; safe on a finished or never started one.
  virtual void FindClose(SearchRec& rec) = 0;

  // Current directory of a drive (0 = the current drive) as a full path
  // with drive letter ("C:\" for a root). On the host the drive is ignored.
  virtual PathText GetCurrentDirectory(std::uint8_t drive) = 0;
  // A path with a drive letter also selects the drive. Failure: I/O result.
  virtual void ChangeDirectory(const PathText& path) = 0;
  // Full path: drive, root, current directory, "." and ".." resolved.
  virtual PathText ExpandPath(const PathText& path) = 0;
  // Free bytes of a drive (3 = C:), -1 for an invalid drive; on the host
  // the file system of the current directory, capped at INT32_MAX.
  virtual std::int32_t FreeSpace(std::uint8_t drive) = 0;

 protected:
  ~DosFiles() = default;
};

// The host's services beyond DOS's: each is a capability of the platform
// (a pointer in Platform) that DOS and the fake machine do not have. Where
// one is absent the core does what DOS does, as each says.

// Host repairs are all or nothing: between StartRepair and FinishRepair
// the writes and the truncation of `file` are held back, and FinishRepair
// puts them in place at once, provided the file still holds what was read
// from it. StartRepair may already find that the file is no longer what
// the check read (kChanged), or held by another run (kBusy). Without it
// (DOS) the writes reach the file at once, and the erase of an infected
// file goes by name (WipeAndDelete) after the result line.
class RepairTransaction {
 public:
  virtual StepResult StartRepair(FileHandle file) = 0;
  virtual StepResult FinishRepair(FileHandle file) = 0;
  // Erases the file that `file` holds open, provided its name still leads
  // to it; of a file with several links only this name goes. The handle
  // stays open.
  virtual StepResult EraseChecked(FileHandle file) = 0;

 protected:
  ~RepairTransaction() = default;
};

// What an unfinished host repair left beside the files (temporary copies,
// recovery records). Without it (DOS) no name is a leftover.
class Leftovers {
 public:
  // Whether the file at `path` is what an unfinished host repair left
  // (a temporary copy, a recovery record); with `remove`, a stale copy is
  // removed and an unfinished repair completed.
  virtual Leftover ResolveLeftover(const PathText& path, bool remove) = 0;
  // The recovery record that an unfinished host repair of the file at
  // `path` left beside it, met before the file is checked: with `remove`
  // its repair is completed first (kCleared), so that the check meets the
  // file as that repair leaves it, its time stamp among it, whichever of
  // the two the listing shows first. `record` receives the record's path.
  // kNone without `remove` (the record's own entry names it) and without
  // a record.
  virtual Leftover ResolveRecordOf(const PathText& path, bool remove,
                                   PathText& record) = 0;
  // After the checks of the file at `path`: whether a repair of it left
  // its recovery record behind (the record could not be removed), with
  // the record's path, for the run to name.
  virtual bool RecordLeftOf(const PathText& path, PathText& record) = 0;

 protected:
  ~Leftovers() = default;
};

// Where the generic test writes its baits, from EnterBaitPlace to
// LeaveBaitPlace: a private directory is made and becomes the current
// directory, so that a run killed during the test leaves no program in the
// user's directory; the leave makes the user's directory current again and
// removes the private one with whatever is left in it. Without it (DOS)
// the baits go to the current directory of C: by their names.
class BaitPlace {
 public:
  // False when no such place can be made.
  virtual bool EnterBaitPlace() = 0;
  virtual void LeaveBaitPlace() = 0;

 protected:
  ~BaitPlace() = default;
};

// The host's descriptor limit. Without it (DOS, whose walk holds no handle
// of its own) the handles never run out.
class HandleLimit {
 public:
  // True once an operation failed because the process has no handle left:
  // from then on directories cannot be entered nor files opened, and a
  // scan that went on would look complete.
  [[nodiscard]] virtual bool OutOfHandles() const = 0;

 protected:
  ~HandleLimit() = default;
};

// Process, environment and machine services.
class DosSystem {
 public:
  using ExitProc = ExitProcedures::Proc;

  // Command-line parameters; 0 is the program's own path.
  [[nodiscard]] virtual std::uint16_t ParamCount() const = 0;
  [[nodiscard]] virtual PathText ParamStr(std::uint16_t index) const = 0;
  // Environment value by name (matched in upper case); empty when absent.
  [[nodiscard]] virtual ShortText Environment(const ShortText& name) const = 0;
  virtual DosVersion Version() = 0;
  virtual TimeOfDay GetTime() = 0;

  // Interrupt call with a register set (21h install checks, 3305h, 440Bh,
  // 10h, 33h). The host answers as a DOS without the function would.
  virtual void Intr(std::uint8_t number, Registers& regs) = 0;
  virtual FarPointer GetIntVec(std::uint8_t number) = 0;
  virtual void SetIntVec(std::uint8_t number, FarPointer vector) = 0;
  // The critical-error routine (interrupt 24h): called from inside a file
  // operation that meets a device error, with DOS's registers (AH flags,
  // AL drive, DI error code, BP:SI device header); returns the answer
  // (0 ignore, 1 retry, 3 fail). Null: the operation fails, no prompt.
  using CriticalErrorRoutine = std::uint8_t (*)(void* context,
                                                const Registers& regs);
  virtual void SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                                       void* context) = 0;
  // The number of the DOS call under way, counted from the program's
  // start: DOS repeating a device operation after Retry keeps it, the
  // program's next call has another.
  [[nodiscard]] virtual std::uint32_t CallNumber() const = 0;
  // Exchanges the vectors the program took over with the start values.
  virtual void SwapVectors() = 0;
  // Runs a program and waits for it; sets DosError.
  virtual void Exec(const PathText& program, const ShortText& params) = 0;

  // The one heap block of a check; null when the heap is exhausted (the
  // caller then ends the program with run-time error 203).
  virtual void* TakeBlock(std::size_t size) = 0;
  virtual void ReleaseBlock(void* block, std::size_t size) = 0;
  // Where the program failed, for the run-time error line: the code
  // address of the last failed TakeBlock, 0000:0000 where there is none.
  [[nodiscard]] virtual FarPointer FailureAddress() const = 0;

  // Exit procedures run last registered first, on every way out.
  void RegisterExitProc(ExitProc proc, void* context) {
    // The list holds more than the program ever registers at once: a
    // dropped one would leave its state changed at the end.
    const bool registered = exit_procs_.Register(proc, context);
    VELK_ASSERT(registered);
  }
  // Takes a registration back once its state is put back.
  void UnregisterExitProc(ExitProc proc, void* context) {
    exit_procs_.Remove(proc, context);
  }
  // Runs the exit procedures registered so far (a run-time error writes
  // its line after them, then ends the program). The program is ending:
  // a device error in an exit procedure fails at once, with no prompt,
  // also in those that run before the handler's own is put back.
  void RunExitProcs() {
    SetCriticalErrorRoutine(nullptr, nullptr);
    exit_procs_.RunAll();
  }
  // Runs the exit procedures and ends the program with the code.
  [[noreturn]] void Exit(int code) {
    RunExitProcs();
    EndProgram(code);
    __builtin_trap();  // an implementation that returns is broken
  }

 protected:
  ~DosSystem() = default;
  // Ends the process at once; the exit procedures have run.
  virtual void EndProgram(int code) = 0;

 private:
  ExitProcedures exit_procs_;
};

struct ConsoleWindowRect {
  std::uint8_t left = 0, top = 0, right = 79, bottom = 24;
};

// Screen, keyboard and speaker. Output is written at the cursor in the
// current attribute: 7 beeps, 8 moves left, 13 returns to the left column,
// 10 moves down (scrolling at the bottom); output wraps at the right edge.
class ConsoleIo {
 public:
  virtual void Write(std::span<const char> text) = 0;
  void Write(const ShortText& text) { Write(text.Bytes()); }
#if !defined(VELK_TARGET_DOS)  // on DOS a path is a ShortText
  void Write(const PathText& text) { Write(text.Bytes()); }
#endif
  void Write(const char* text) { Write(ShortText(text)); }
  // Ends the line (CR LF on DOS).
  virtual void WriteLine() = 0;

  virtual void SetForeground(std::uint8_t colour) = 0;
  [[nodiscard]] virtual std::uint8_t CurrentAttribute() const = 0;
  virtual void ClearToLineEnd() = 0;
  // 1-based, window-relative; ignored outside the window.
  virtual void MoveCursor(std::uint8_t column, std::uint8_t row) = 0;
  [[nodiscard]] virtual std::uint8_t CursorColumn() const = 0;
  [[nodiscard]] virtual std::uint8_t CursorRow() const = 0;
  [[nodiscard]] virtual ConsoleWindowRect ConsoleWindow() const = 0;

  // True while a key or a second code waits; takes nothing.
  virtual bool KeyWaiting() = 0;
  // An extended key gives 0, then its second code at the next call.
  virtual char WaitKey() = 0;

  virtual void StartTone(std::uint16_t hertz) = 0;
  virtual void StopTone() = 0;
  virtual void PauseFor(std::uint16_t milliseconds) = 0;

  // Whether the walk should draw a progress line now. Always on DOS; on
  // the host only on a terminal, and at a bounded rate.
  virtual bool ProgressWanted() = 0;

  // What a Ctrl-Break does at the next output or key wait, once the key
  // buffer is emptied: the routine reports it and ends the program (exit
  // code 255). Without a routine the program ends with 255 in silence.
  using BreakRoutine = void (*)(void* context);
  virtual void SetBreakRoutine(BreakRoutine routine, void* context) = 0;
  // Until ReleaseBreak, a Ctrl-Break waits: the output operations and the
  // key poll leave it pending, and the release honours it. A key wait
  // honours it even while it is held, so that a prompt can still be left
  // with Ctrl-Break. The walk holds it from a
  // check's start to its result line, so that a repair or an erase that
  // was made is always reported before the program ends.
  virtual void HoldBreak() = 0;
  virtual void ReleaseBreak() = 0;

 protected:
  ~ConsoleIo() = default;
};

// Lines of text beside the screen: the host's standard error, which
// names what could not be examined. DOS has none; its screen is all.
class LineSink {
 public:
  // One line, without its line end.
  virtual void WriteLine(std::span<const char> text) = 0;

 protected:
  ~LineSink() = default;
};

// BIOS data, ports, video memory and processor state, for the code that
// works below DOS.
class PcHardware {
 public:
  // Byte and word of the BIOS data area at 0040:offset.
  virtual std::uint8_t BiosByte(std::uint16_t offset) = 0;
  virtual std::uint16_t BiosWord(std::uint16_t offset) = 0;
  virtual std::uint8_t ReadPort(std::uint16_t port) = 0;
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;
  virtual std::uint8_t ReadMemory(FarPointer address) = 0;
  virtual void WriteMemory(FarPointer address, std::uint8_t value) = 0;
  // The flags register as it stands.
  virtual std::uint16_t ReadFlags() = 0;
  // Writes `value` into the flags register and reads it back.
  virtual std::uint16_t ProbeFlags(std::uint16_t value) = 0;

 protected:
  ~PcHardware() = default;
};

// Program-wide values that several modules share.
struct SharedState {
  // DOS open-mode byte for every open of an existing file.
  std::uint8_t DefaultOpenMode = kOpenReadWrite;
  // The program's own full path, saved once at start.
  PathText OwnPath;
};

// What every subsystem is handed.
struct Platform {
  DosFiles& files;
  DosSystem& system;
  ConsoleIo& console;
  PcHardware& hardware;
  SharedState& shared;
  // The host's capabilities; none on DOS.
  RepairTransaction* repair = nullptr;
  Leftovers* leftovers = nullptr;
  BaitPlace* bait_place = nullptr;
  HandleLimit* handles = nullptr;
  // The host's look inside archives and disk images (--archives); none on
  // DOS, and none unless asked for.
  ContainerExaminer* containers = nullptr;
};

// Whether the platform ran out of handles; never where it has no limit.
[[nodiscard]] inline bool OutOfHandles(const Platform& platform) {
  return platform.handles != nullptr && platform.handles->OutOfHandles();
}

}  // namespace velk
