// The fake DOS machine's drives, directories and files: an in-memory file
// system with DOS semantics for the tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "fake/fake_paths.h"

namespace velk::fake {

class FakeSystem;

// The file services in which a test can arrange a critical error.
enum class FileOp {
  kAny,
  kOpen,
  kCreate,  // Create and CreateNew
  kRead,
  kWrite,
  kSeek,
  kTruncate,
  kFileSize,
  kClose,
  kErase,
  kGetAttributes,
  kSetAttributes,
  kGetTimeStamp,
  kSetTimeStamp,
  kFind,  // FindFirst and FindNext
  kChangeDirectory,
  kFreeSpace,
};

// A device error that the next `times` operations of a kind raise.
struct CriticalFault {
  FileOp op = FileOp::kAny;
  // A path ("C:\DOS\X.EXE"; a relative one is expanded when the fault is
  // arranged); it also covers everything below it. "A:" alone covers the
  // drive; empty: any path.
  std::string path;
  int times = 1;  // -1: lasting
  std::uint8_t error =
      2;  // DOS critical error code (low byte of DI): 2 not ready
  // AH; unset: disk error with Fail, Retry and Ignore allowed (38h), the
  // data area (06h) and bit 0 for a write.
  std::optional<std::uint8_t> flags;
  // AL; unset: the drive of the operation (0 = A:).
  std::optional<std::uint8_t> drive;
  // Attribute word of the device header that BP:SI points at (bit 15:
  // character device).
  std::uint16_t device_attribute = 0x0000;
};

// One critical error the fake raised, for tests to inspect.
struct RaisedCriticalError {
  FileOp op;
  std::string path;
  Registers regs;
  std::uint8_t answer;
};

class FakeFiles final : public DosFiles {
 public:
  explicit FakeFiles(FakeSystem& system);
  ~FakeFiles();
  FakeFiles(const FakeFiles&) = delete;
  FakeFiles& operator=(const FakeFiles&) = delete;

  PathRules Rules() const override { return PathRules{}; }
  std::uint16_t IoResult() override;
  std::uint16_t DosError() const override { return dos_error_; }
  FileHandle Open(const PathText& path, std::uint8_t mode) override;
  FileHandle Create(const PathText& path) override;
  FileHandle CreateNew(const PathText& path) override;
  std::uint16_t Read(FileHandle file, std::span<std::uint8_t> buffer,
                     std::uint16_t* moved) override;
  std::uint16_t Write(FileHandle file, std::span<const std::uint8_t> buffer,
                      std::uint16_t* moved) override;
  void Seek(FileHandle file, std::int32_t position) override;
  void Truncate(FileHandle file) override;
  std::int32_t FileSize(FileHandle file) override;
  void Close(FileHandle file) override;
  void Erase(const PathText& path) override;
  std::uint16_t GetAttributes(const PathText& path) override;
  void SetAttributes(const PathText& path, std::uint16_t attr) override;
  PackedTime GetTimeStamp(FileHandle file) override;
  void SetTimeStamp(FileHandle file, PackedTime stamp) override;
  void FindFirst(const PathText& pattern, std::uint8_t mask,
                 SearchRec& rec) override;
  void FindNext(SearchRec& rec) override;
  void FindClose(SearchRec& rec) override;
  PathText GetCurrentDirectory(std::uint8_t drive) override;
  void ChangeDirectory(const PathText& path) override;
  PathText ExpandPath(const PathText& path) override;
  std::int32_t FreeSpace(std::uint8_t drive) override;

  // ---- Test helpers. Paths as DOS takes them ("C:\DOS\X.EXE", relative
  // ones against the current directories). Building a tree ignores
  // write protection and arranged critical errors.

  // Adds a drive (letter 'A'..'Z') with an empty root; no-op if present.
  void AddDrive(char letter);
  void RemoveDrive(char letter);
  // Creates the directory and any missing parents. False when a file is in
  // the way or the path is invalid.
  bool AddDirectory(const std::string& path,
                    std::uint8_t attributes = kAttrDirectory);
  // Creates or replaces a file (missing parents are created). Names are
  // stored as DOS stores them: upper case, cut to 8.3.
  bool AddFile(const std::string& path, std::vector<std::uint8_t> bytes,
               std::uint8_t attributes = kAttrArchive,
               std::optional<PackedTime> stamp = std::nullopt);
  bool AddFile(const std::string& path, const std::string& text,
               std::uint8_t attributes = kAttrArchive,
               std::optional<PackedTime> stamp = std::nullopt);
  // Adds `count` bytes of `byte` at the end of a file, as an infector
  // would; like AddFile, it makes the file archive-only with the clock's
  // stamp (and creates it when it is missing).
  bool AppendToFile(const std::string& path, std::size_t count,
                    std::uint8_t byte);
  // Puts a volume label first in the drive's root.
  void SetVolumeLabel(char letter, const std::string& label);
  // Removes a file or a whole directory tree, whatever its attributes.
  bool Remove(const std::string& path);

  [[nodiscard]] bool Exists(const std::string& path) const;
  [[nodiscard]] bool IsDirectory(const std::string& path) const;
  // The bytes of a file; empty when there is no such file.
  [[nodiscard]] std::vector<std::uint8_t> FileBytes(
      const std::string& path) const;
  // 0xFF when there is no such entry.
  [[nodiscard]] std::uint8_t AttributesOf(const std::string& path) const;
  // {0, 0} when there is no such entry.
  [[nodiscard]] PackedTime StampOf(const std::string& path) const;
  bool SetStamp(const std::string& path, PackedTime stamp);
  bool SetAttributesOf(const std::string& path, std::uint8_t attributes);
  // Makes every open of the file fail with `error` (5 access denied, 32
  // sharing violation), as when another program holds it; 0 unlocks.
  bool LockFile(const std::string& path,
                std::uint16_t error = kErrAccessDenied);
  // Entry names of a directory in listing order (no "." and "..").
  [[nodiscard]] std::vector<std::string> List(const std::string& path) const;

  // The current drive by letter and a drive's current directory, set
  // directly (no DOS length limit, no critical errors).
  void SetCurrentDrive(char letter);
  [[nodiscard]] char CurrentDrive() const;
  bool SetCurrentDirectory(const std::string& path);  // "C:\DOS"

  // Free bytes of a drive (32 MB at start). Growing files use it up,
  // cutting and erasing give it back; a write beyond it is short, as on a
  // full disk.
  void SetFreeSpace(char letter, std::int64_t bytes);
  // Every change on the drive raises critical error 0 (write-protect).
  void SetWriteProtected(char letter, bool on);
  // Handles still open, for leak checks.
  [[nodiscard]] int OpenHandleCount() const;
  // What DOS does with the handles of a program that ends: each is closed,
  // and the directory entry of a written file is brought up to date as a
  // close does (no critical error is raised on the way out).
  void CloseProgramFiles();
  // Listings started and not yet closed (an exhausted one included).
  [[nodiscard]] int ActiveListingCount() const;
  // Most files open at once (DOS error 4 beyond it).
  int handle_limit = 50;

  // Exec reports through DosError.
  void SetDosError(std::uint16_t code) { dos_error_ = code; }

  void ArrangeCriticalError(CriticalFault fault);
  void ClearCriticalErrors();
  std::vector<RaisedCriticalError> critical_log;

 private:
  struct Entry;
  struct Drive;
  struct OpenFile;
  struct Listing;
  struct Lookup;
  enum class Outcome { kProceed, kIgnore, kFail };

  Drive* DriveAt(int index);
  const Drive* DriveAt(int index) const;
  [[nodiscard]] Resolved Resolve(const std::string& path, bool wild) const;
  Lookup Find(const std::string& path) const;
  OpenFile* Handle(FileHandle file);
  // The open file, or null with the DOS error set: an invalid handle, or
  // one opened with the access that the operation is refused (5).
  OpenFile* HandleFor(FileHandle file, std::uint8_t refused_access);
  std::shared_ptr<Entry> MakeDirectory(Entry& parent, const std::string& name,
                                       std::uint8_t attributes);
  std::shared_ptr<Entry> MakeFile(Entry& parent, const std::string& name);
  [[nodiscard]] bool HandleFree() const;
  FileHandle NewHandle(std::shared_ptr<Entry> entry, int drive,
                       std::uint8_t access, std::string path);
  FileHandle CreateFile(const PathText& path, bool exclusive);
  bool Grow(int drive, std::size_t old_size, std::size_t new_size);
  void Shrink(int drive, std::size_t old_size, std::size_t new_size);
  bool NextMatch(Listing& listing, SearchRec& rec);
  std::string FullPath(int drive, const std::vector<std::string>& parts) const;

  // Raises the critical errors due for an operation: the arranged ones,
  // or with `protection` the write protection of the drive. kFail leaves
  // 150 + the DOS code in `code`; kIgnore: a write-protect error was
  // ignored, the operation reports success and changes nothing.
  Outcome Critical(FileOp op, int drive, const std::string& path, bool write,
                   bool protection, std::uint16_t& code);
  // The same, failing into the I/O result or into DosError.
  Outcome CriticalIo(FileOp op, int drive, const std::string& path, bool write,
                     bool protection = false);
  Outcome CriticalDos(FileOp op, int drive, const std::string& path, bool write,
                      bool protection = false);
  std::optional<CriticalFault> TakeFault(FileOp op, int drive,
                                         const std::string& path);
  std::optional<CriticalFault> ProtectionFault(int drive) const;

  void SetIo(std::uint16_t code) { io_result_ = code; }

  FakeSystem& system_;
  std::vector<std::unique_ptr<Drive>> drives_;    // 26, null when absent
  int current_drive_ = 2;                         // C:
  std::vector<std::optional<OpenFile>> handles_;  // handle - kFirstHandle
  std::map<std::uint32_t, Listing> listings_;
  std::uint32_t next_listing_ = 1;
  std::vector<CriticalFault> faults_;
  std::uint16_t io_result_ = 0;
  std::uint16_t dos_error_ = 0;
};

}  // namespace velk::fake
