// The host's files and directories behind the DOS file services: the
// current directory as open descriptors, listings that never follow a
// link, opens that take regular files only, and all-or-nothing repairs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/platform.h"
#include "host/posix/posix_critical.h"
#include "host/posix/posix_directory.h"
#include "host/posix/posix_errors.h"
#include "host/posix/posix_listing.h"
#include "host/posix/posix_open_file.h"
#include "host/posix/posix_read_ahead.h"
#include "host/posix/posix_saved_modes.h"
#include "host/posix/posix_shard.h"
#include "host/posix/unique_fd.h"

namespace velk::posix {

class BackupStore;
class HostProbe;  // tests/support

// Raises the soft limit of open descriptors to the hard limit: a deep walk
// holds a descriptor and a listing per level.
void RaiseOpenFileLimit();

// The host's file service, with every file capability that DOS lacks.
class PosixFiles final : public DosFiles,
                         public RepairTransaction,
                         public Leftovers,
                         public BaitPlace,
                         public HandleLimit {
 public:
  // The files alone: device errors fail at once, DosError is their own.
  PosixFiles();
  // In a machine: device errors of the file calls go through `gate`;
  // DosError is kept in `dos_error`, which the system's Exec leaves too.
  PosixFiles(CriticalGate& gate, DosErrorCell& dos_error);
  ~PosixFiles();
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

  PathRules Rules() const override;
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

  // RepairTransaction.
  StepResult StartRepair(FileHandle file) override;
  StepResult FinishRepair(FileHandle file) override;
  StepResult EraseChecked(FileHandle file) override;
  // Leftovers.
  Leftover ResolveLeftover(const PathText& path, bool remove) override;
  Leftover ResolveRecordOf(const PathText& path, bool remove,
                           PathText& record) override;
  bool RecordLeftOf(const PathText& path, PathText& record) override;
  // BaitPlace.
  bool EnterBaitPlace() override;
  void LeaveBaitPlace() override;
  // HandleLimit.
  bool OutOfHandles() const override { return out_of_handles_; }

  // The descriptor behind an open file, for host readers that need more
  // than the DOS services give (archives: 64-bit offsets); -1 for none.
  [[nodiscard]] int NativeDescriptor(FileHandle file);
  // The status that the last check opened (an Open of an existing file)
  // stands on, when that check was of `path`: the look at the file under
  // which its bytes are read. False after any other Open, or none.
  [[nodiscard]] bool LastCheckStatus(const PathText& path,
                                     struct stat& st) const;
  // From now on each check's status is kept for LastCheckStatus: only a
  // run that examines containers ahead asks, and the others do not pay
  // for a copy of every path.
  void KeepLastCheckStatus() { keep_last_check_ = true; }
  // Reads ahead of the walk with `config.threads` workers, from the first
  // listing of every name on (see posix_read_ahead.h). With one thread or
  // fewer, or when never called, every call is made directly.
  void UseReadAhead(const ReadAheadConfig& config);
  // The walk's listings keep only the files of `shard`'s directories.
  void UseShard(const Shard& shard) { shard_.Use(shard); }
  // Drops the work ahead: the workers stop and every descriptor they hold
  // is given back; from then on every call is made directly.
  void DropReadAhead();
  // For a run that repairs and erases nothing: a check (an open of an
  // existing file) is then only ever read. It takes no lock, keeps no
  // record of what it read and holds no descriptor of its directory, and
  // anything that would write to it is refused.
  void KeepChecksReadOnly() { checks_read_only_ = true; }
  // Where lines about the tree that no result line carries go (standard
  // error): a file kept aside by an erase.
  void NoteTo(LineSink* notes) { notes_ = notes; }
  // Where a repair or an erase backs up a file before it changes it (see
  // posix_backup.h); none: no backups.
  void UseBackup(BackupStore* store) { backup_ = store; }

  // For the rewrite of a container that a check opened: the descriptor
  // of the checked file, the directory that holds its name and the name;
  // false when the check cannot be made to write (a run that writes
  // nothing, or the file changed since its read ahead).
  [[nodiscard]] bool CheckedPlace(FileHandle file, int& fd, int& dir_fd,
                                  std::string& name);
  // The backup of the checked file before its rewrite leaves `image` in
  // its place (true with no backup store); then what the rewrite did.
  [[nodiscard]] bool BackUpRewrite(FileHandle file,
                                   std::span<const std::uint8_t> image);
  void AfterRewrite(bool done);

 private:
  friend class HostProbe;
  struct OpenFile;
  OpenFile* TransferFile(FileHandle handle, int refused_access);
  std::uint16_t Transferred(std::uint16_t count, std::size_t asked,
                            std::uint16_t* moved, std::uint16_t short_error);

  struct OpenFile {
    UniqueFd fd;
    UniqueFd dir_fd;   // own descriptor of the directory holding the name
    std::string name;  // the name in that directory
    int access = 0;    // kOpenReadOnly, kOpenWriteOnly or kOpenReadWrite
    // An existing file opened by Open: read-only, whatever access was
    // asked, until something writes (a repair commits its own way).
    bool checked = false;
    bool kept_read_only = false;  // a check of a run that writes nothing
    bool writable = false;        // `fd` is open for writing
    dev_t device = 0;             // what `fd` serves
    ino_t inode = 0;
    off_t opened_size = 0;
    std::optional<PackedTime> stamp;       // set after the last write
    std::optional<PackedTime> read_stamp;  // the stamp GetTimeStamp gave
    timespec stamp_source{};               // the exact time behind it
    CheckState check;
    RepairImage repair;
    std::size_t position = 0;  // the file position (of the image, the window)
    WindowView window;         // fd -1 while the window answers for the file
    // Nothing may write through it: a check of a run that writes nothing.
    [[nodiscard]] bool WritesRefused() const { return kept_read_only; }
  };

  // A by-name operation's directory and last component. The directory is
  // the current one (borrowed) or a descriptor opened for the call.
  struct Parent {
    int fd = -1;
    bool owned = false;
    std::string name;
    int error = 0;  // errno when the directory could not be opened
    Parent() = default;
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    ~Parent();
  };

  // The one seam where a host error becomes the DOS code of an operation.
  std::uint16_t HostError(int error, HostOperation op);
  void FailIo(int error, HostOperation op) {
    io_result_ = HostError(error, op);
  }

  // EraseChecked, before the backup store hears how it ended.
  [[nodiscard]] StepResult EraseCheckedNow(FileHandle handle);
  // The backup of a checked file before a change (true with no backup
  // store); false: the change is not to be made. `original` and `image`:
  // the bytes a repair read and makes; none for an erase.
  [[nodiscard]] bool BackUp(
      OpenFile& file, std::optional<std::span<const std::uint8_t>> original,
      std::optional<std::span<const std::uint8_t>> image);
  std::uint16_t ListingResult(int result);
  // The listing's next entries past another shard's subtrees, from
  // `result` (that of a Start or a Next that filled `rec`).
  int PastOtherSubtrees(int result, SearchRec& rec);
  void ResolveParent(std::string_view path, Parent& parent);
  FileHandle OpenRegular(const PathText& path, int flags, bool truncate,
                         bool checked);
  FileHandle OpenFromWindow(const PathText& path, int access);
  void NoteCheck(const PathText& path, const struct stat& st);
  // The check of the file itself for one answered from the window: the
  // file opened, with a check's lock, if it is still what the window read.
  [[nodiscard]] StepResult OpenChecked(OpenFile& file);
  // OpenChecked for a write through the handle; false with the I/O result
  // set.
  [[nodiscard]] bool OpenCheckedToWrite(OpenFile& file);
  [[nodiscard]] static bool StillHolds(int fd, const OpenFile& file);
  std::uint16_t ReadWindow(OpenFile& file, std::span<std::uint8_t> buffer);
  // An open of a descriptor, made once more if the read-ahead gave some
  // back after the process ran out of them.
  template <typename Call>
  int TakeDescriptor(Call call);
  static bool GiveBackDescriptors(void* files);
  FileHandle AddFile(OpenFile&& file);
  OpenFile* Lookup(FileHandle file);
  // The open checks of the file (device, inode).
  std::vector<OpenFile*> ChecksOf(dev_t device, ino_t inode);
  // Write access for a file opened for a check; false with the I/O
  // result set.
  [[nodiscard]] bool TakeWriteAccess(OpenFile& file);
  static void Remember(OpenFile& file, std::size_t offset,
                       std::span<const std::uint8_t> bytes, bool reached_end);
  // The look at `parent`'s name when it is the entry of the current
  // directory that its listing delivered last, as a regular file; null
  // otherwise.
  [[nodiscard]] const struct stat* ListedJustNow(const Parent& parent) const;
  [[nodiscard]] static bool StillAsSeen(const OpenFile& file,
                                        std::span<const std::uint8_t> now);
  void UseReplacement(OpenFile& file, int fd);
  void NoteKeptAside(const OpenFile& file, const std::string& kept);
  void ApplyStamp(OpenFile& file);
  [[nodiscard]] static timespec StampTime(const OpenFile& file);
  [[nodiscard]] std::uint16_t ReadImage(OpenFile& file,
                                        std::span<std::uint8_t> buffer);
  [[nodiscard]] bool WriteImage(OpenFile& file,
                                std::span<const std::uint8_t> buffer);
  void ChangeMode(int dir_fd, const std::string& name, bool read_only);

  DosErrorCell own_error_;  // declared first: bound before any use
  std::uint16_t& dos_error_;
  std::uint16_t io_result_ = 0;
  bool out_of_handles_ = false;
  bool checks_read_only_ = false;
  CriticalGate* critical_ = nullptr;
  LineSink* notes_ = nullptr;
  DirectoryStack directory_;
  // While the baits' private directory is current: the user's directory,
  // kept whole, and the private directory's path.
  std::unique_ptr<DirectoryStack> user_directory_;
  std::string bait_place_;
  // Set by a listing of a directory; cleared by a change, with no listing
  // open, to a path that is no step of the walk (the way back to the start
  // directory between scan paths). Unset, every change of directory is to
  // a path the user gave (a scan path, the start directory), which may
  // lead through links; set, a change to "current path/name" is the
  // walk's, which never follows one.
  bool walk_started_ = false;
  ShardFilter shard_;
  // With a shard's depth: the directory of each walk listing (by its
  // number, less one) whose subdirectories may be other shards' subtrees,
  // which the listing then passes over; empty for any other listing.
  std::vector<std::string> pruned_listings_;
  ReadAheadConfig read_ahead_config_;
  // Declared before what holds its listings and contents, so it outlives
  // them.
  std::unique_ptr<ReadAhead> read_ahead_;
  ListingTable listings_;
  // The last check opened: its path and the status it stands on.
  bool keep_last_check_ = false;
  bool has_last_check_ = false;
  std::string last_check_path_;
  struct stat last_check_st_ {};
  std::vector<std::optional<OpenFile>> files_;  // handle = index + kFirstHandle
  SavedModes saved_modes_;
  // A repair since the last RecordLeftOf left its recovery record.
  bool record_left_ = false;
  BackupStore* backup_ = nullptr;
};

// Gives the platform every file capability of the host's file service.
inline void GiveFileCapabilities(Platform& platform, PosixFiles& files) {
  platform.repair = &files;
  platform.leftovers = &files;
  platform.bait_place = &files;
  platform.handles = &files;
}

}  // namespace velk::posix
