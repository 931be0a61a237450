// The fake machine's in-memory file system with DOS semantics: drives,
// paths, handles and the file operations with their pending I/O results.
#include "fake/fake_files.h"

#include <algorithm>

#include "fake/fake_files_entries.h"
#include "fake/fake_system.h"

namespace velk::fake {

namespace {

constexpr FileHandle kFirstHandle = 5;  // 0-4 are the standard devices
// Indices 0 to 25 stand for the letters A to Z.
constexpr int kDriveCount = 26;
constexpr std::uint16_t kErrInvalidAccess = 12;

}  // namespace

FakeFiles::FakeFiles(FakeSystem& system) : system_(system) {
  // All slots must exist before a drive is looked up, since DriveAt checks the index against
  // kDriveCount and not against the vector's size.
  drives_.resize(kDriveCount);
  AddDrive('C');
}

FakeFiles::~FakeFiles() = default;

// ---- Drives and paths.

FakeFiles::Drive* FakeFiles::DriveAt(int index) {
  // Null means either an index out of range or a letter without a drive; callers treat both alike.
  if (index < 0 || index >= kDriveCount) return nullptr;
  return drives_[static_cast<std::size_t>(index)].get();
}

const FakeFiles::Drive* FakeFiles::DriveAt(int index) const {
  if (index < 0 || index >= kDriveCount) return nullptr;
  return drives_[static_cast<std::size_t>(index)].get();
}

// Only the root ends in a backslash: no parts give "C:\", the parts A and B give "C:\A\B".
// TakeFault compares arranged paths with this form.
std::string FakeFiles::FullPath(int drive,
                                const std::vector<std::string>& parts) const {
  std::string full(1, static_cast<char>('A' + drive));
  full += ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) full += '\\';
    full += parts[i];
  }
  return full;
}

// Turns the text into a drive and a list of names without looking at the tree, so success does not
// mean that the directories exist. Find, FindFirst and ChangeDirectory do the walk themselves.
Resolved FakeFiles::Resolve(const std::string& path, bool wild) const {
  Resolved r;
  const SplitPath split = SplitDosPath(path);
  r.drive = split.drive.value_or(current_drive_);
  const Drive* drive = DriveAt(r.drive);
  if (split.bad_drive || drive == nullptr) {
    r.error = kErrInvalidDrive;
    return r;
  }
  r.trailing = split.trailing;
  // A relative path starts from the directory of the drive it names, not of the current drive:
  // "D:F.TXT" with D:\WORK set there gives the parts WORK and F.TXT.
  if (!split.absolute) r.parts = drive->cwd;
  std::size_t count = split.segments.size();
  if (wild) {
    if (count == 0 || split.trailing) {
      r.error = kErrPathNotFound;
      return r;
    }
    // The last segment becomes the pattern and leaves the parts: "SUB\*.TXT" adds SUB to the parts
    // and gives the pattern "*.TXT". Its form is not checked here but in FindFirst.
    r.pattern = UpperAscii(split.segments.back());
    --count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& segment = split.segments[i];
    if (segment == ".") continue;
    if (segment == "..") {
      // Going above the root is an error here, whereas ExpandPath ignores it.
      if (r.parts.empty()) {
        r.error = kErrPathNotFound;
        return r;
      }
      r.parts.pop_back();
      continue;
    }
    const std::string name = NormalName(segment, false);
    if (name.empty()) {
      r.error = kErrPathNotFound;
      return r;
    }
    r.parts.push_back(name);
  }
  return r;
}

// An error of 0 does not mean that the entry exists. If only the last name is missing, entry is
// null while parent and name are set, which CreateFile uses to make the file. For the root, entry
// is set and parent is null.
FakeFiles::Lookup FakeFiles::Find(const std::string& path) const {
  Lookup l;
  const Resolved r = Resolve(path, false);
  l.error = r.error;
  l.drive = r.drive;
  if (r.error != 0) return l;
  if (path.empty()) {
    l.error = kErrPathNotFound;
    return l;
  }
  l.trailing = r.trailing;
  // Set before the walk, so a fault arranged for a path is hit even when its directories are
  // missing. If Resolve itself fails, it stays empty.
  l.full = FullPath(r.drive, r.parts);
  std::shared_ptr<Entry> dir = DriveAt(r.drive)->root;
  if (r.parts.empty()) {
    l.entry = dir;
    return l;
  }
  // Stops one short of the end: the last name may be missing or be a file, but the ones before it
  // must be directories.
  for (std::size_t i = 0; i + 1 < r.parts.size(); ++i) {
    dir = dir->Child(r.parts[i]);
    if (!dir || !dir->IsDirectory()) {
      l.error = kErrPathNotFound;
      return l;
    }
  }
  l.parent = dir;
  l.name = r.parts.back();
  l.entry = dir->Child(l.name);
  if (r.trailing && l.entry && !l.entry->IsDirectory()) {
    l.error = kErrPathNotFound;  // "F.EXE\" names no directory
  }
  return l;
}

// ---- Handles.

std::uint16_t FakeFiles::IoResult() {
  // Reading clears the pending result, so a second call gives 0 unless another operation failed in
  // between.
  const std::uint16_t r = io_result_;
  io_result_ = 0;
  return r;
}

// Handle 5 is slot 0. The pointer leads into handles_, so it must not be kept across NewHandle,
// which may grow the table, or Close, which empties the slot.
FakeFiles::OpenFile* FakeFiles::Handle(FileHandle file) {
  if (file < kFirstHandle) return nullptr;
  const auto index = static_cast<std::size_t>(file - kFirstHandle);
  if (index >= handles_.size() || !handles_[index]) return nullptr;
  return &*handles_[index];
}

// The second argument names the one access mode that may not do the operation: Read refuses
// write-only handles, Write and Truncate refuse read-only ones.
FakeFiles::OpenFile* FakeFiles::HandleFor(FileHandle file,
                                          std::uint8_t refused_access) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    SetIo(kErrInvalidHandle);
  } else if (h->access == refused_access) {
    SetIo(kErrAccessDenied);
    h = nullptr;
  }
  return h;
}

bool FakeFiles::HandleFree() const { return OpenHandleCount() < handle_limit; }

FileHandle FakeFiles::NewHandle(std::shared_ptr<Entry> entry, int drive,
                                std::uint8_t access, std::string path) {
  // The lowest free slot is reused first: with 5, 6 and 7 open, closing 6 makes 6 the next handle
  // given out.
  std::size_t index = 0;
  while (index < handles_.size() && handles_[index]) ++index;
  // The limit bounds the slot index, so a limit of 3 allows the handles 5 to 7.
  if (static_cast<int>(index) >= handle_limit) {
    SetIo(kErrTooManyFiles);
    return kNoFile;
  }
  if (index == handles_.size()) handles_.emplace_back();
  OpenFile open;
  open.entry = std::move(entry);
  open.drive = drive;
  open.access = access;
  open.path = std::move(path);
  handles_[index] = std::move(open);
  return static_cast<FileHandle>(index) + kFirstHandle;
}

int FakeFiles::OpenHandleCount() const {
  return static_cast<int>(
      std::count_if(handles_.begin(), handles_.end(),
                    [](const auto& h) { return h.has_value(); }));
}

// Takes the space for a growing file from the drive, all or nothing, and counts single bytes: from
// 100 to 250 bytes costs 150. The caller resizes the contents itself.
bool FakeFiles::Grow(int drive, std::size_t old_size, std::size_t new_size) {
  Drive* d = DriveAt(drive);
  if (new_size <= old_size) return true;
  const auto growth = static_cast<std::int64_t>(new_size - old_size);
  if (d == nullptr || growth > d->free_space) return false;
  d->free_space -= growth;
  return true;
}

// The counterpart of Grow: gives back the bytes between the two sizes and does nothing when the
// file does not get smaller.
void FakeFiles::Shrink(int drive, std::size_t old_size, std::size_t new_size) {
  Drive* d = DriveAt(drive);
  if (d != nullptr && new_size < old_size) {
    d->free_space += static_cast<std::int64_t>(old_size - new_size);
  }
}

// ---- File operations.

FileHandle FakeFiles::Open(const PathText& path, std::uint8_t mode) {
  const Lookup l = Find(ToString(path.Bytes()));
  if (l.error == kErrInvalidDrive) {
    SetIo(l.error);
    return kNoFile;
  }
  if (CriticalIo(FileOp::kOpen, l.drive, l.full, false) == Outcome::kFail) {
    return kNoFile;
  }
  // The first error found stays, since later checks run only while error is 0. This order also
  // keeps the entry from being used before it is known to exist.
  std::uint16_t error = l.error;
  const std::uint8_t access = mode & kOpenAccessMask;
  if (error == 0 && l.trailing) error = kErrPathNotFound;
  if (error == 0 && !l.entry) error = kErrFileNotFound;
  if (error == 0 && l.entry->IsDirectory()) error = kErrAccessDenied;
  if (error == 0 && access > kOpenReadWrite) error = kErrInvalidAccess;
  if (error == 0 && l.entry->lock_error != 0) error = l.entry->lock_error;
  if (error == 0 && access != kOpenReadOnly &&
      (l.entry->attributes & kAttrReadOnly) != 0) {
    error = kErrAccessDenied;
  }
  if (error != 0) {
    SetIo(error);
    return kNoFile;
  }
  // The handle shares ownership of the entry, so the contents stay readable through it after Erase
  // has detached the file.
  return NewHandle(l.entry, l.drive, access, l.full);
}

FileHandle FakeFiles::Create(const PathText& path) {
  return CreateFile(path, false);
}

FileHandle FakeFiles::CreateNew(const PathText& path) {
  return CreateFile(path, true);
}

// Nothing is changed until all checks and both critical-error passes are done, so a refused Create
// leaves an existing file with its contents.
FileHandle FakeFiles::CreateFile(const PathText& path, bool exclusive) {
  const Lookup l = Find(ToString(path.Bytes()));
  if (l.error == kErrInvalidDrive) {
    SetIo(l.error);
    return kNoFile;
  }
  if (CriticalIo(FileOp::kCreate, l.drive, l.full, true) == Outcome::kFail) {
    return kNoFile;
  }
  std::uint16_t error = l.error;
  if (error == 0 && l.trailing) error = kErrPathNotFound;
  if (error == 0 && !l.parent) error = kErrAccessDenied;  // the root itself
  if (error == 0 && l.entry) {
    const std::uint8_t a = l.entry->attributes;
    if (exclusive) {
      error = kErrFileExists;
    } else if ((a & (kAttrDirectory | kAttrReadOnly | kAttrHidden |
                     kAttrSystem)) != 0) {
      // DOS looks for a normal file to cut; a directory, a read-only,
      // hidden or system entry of the name is in the way.
      error = kErrAccessDenied;
    }
  }
  // Checked here and not left to NewHandle, which would refuse only after the old contents had
  // been cut.
  if (error == 0 && !HandleFree()) error = kErrTooManyFiles;
  if (error != 0) {
    SetIo(error);
    return kNoFile;
  }
  const Outcome outcome =
      CriticalIo(FileOp::kCreate, l.drive, l.full, true, true);
  if (outcome == Outcome::kFail) return kNoFile;
  std::shared_ptr<Entry> entry = l.entry;
  if (outcome == Outcome::kIgnore) {
    // A write-protected disk whose error was ignored: the program goes on
    // with a file that reaches no directory.
    entry = std::make_shared<Entry>();
    entry->name = l.name;
  } else if (entry) {
    // The space goes back before the clearing, while the old size can still be read. The entry
    // object itself is kept, so handles already open on the file see it empty.
    Shrink(l.drive, entry->bytes.size(), 0);
    entry->bytes.clear();
  } else {
    entry = MakeFile(*l.parent, l.name);
  }
  entry->attributes = kAttrArchive;
  entry->stamp = system_.StampNow();
  return NewHandle(entry, l.drive, kOpenReadWrite, l.full);
}

std::uint16_t FakeFiles::Read(FileHandle file, std::span<std::uint8_t> buffer,
                              std::uint16_t* moved) {
  // Zeroed first, so the early returns below report no bytes moved.
  if (moved != nullptr) *moved = 0;
  OpenFile* h = HandleFor(file, kOpenWriteOnly);
  if (h == nullptr) return 0;
  if (CriticalIo(FileOp::kRead, h->drive, h->path, false) == Outcome::kFail) {
    return 0;
  }
  const std::vector<std::uint8_t>& bytes = h->entry->bytes;
  // The count must fit 16 bits: a buffer of 70,000 bytes gets at most 65,535 in one call.
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), 0xFFFF);
  std::size_t count = 0;
  // Seek may have put the position past the end. Without this test the unsigned subtraction below
  // would wrap to a huge count.
  if (h->position < bytes.size()) {
    count = std::min(wanted, bytes.size() - h->position);
    std::copy_n(bytes.begin() + h->position, count, buffer.begin());
  }
  h->position += static_cast<std::uint32_t>(count);
  const auto n = static_cast<std::uint16_t>(count);
  // With moved, a short read is only a smaller count and the caller has to compare; without it,
  // the same read sets a pending error.
  if (moved != nullptr) {
    *moved = n;
  } else if (count < buffer.size()) {
    SetIo(kErrDiskRead);
  }
  return n;
}

std::uint16_t FakeFiles::Write(FileHandle file,
                               std::span<const std::uint8_t> buffer,
                               std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  OpenFile* h = HandleFor(file, kOpenReadOnly);
  if (h == nullptr) return 0;
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), 0xFFFF);
  if (CriticalIo(FileOp::kWrite, h->drive, h->path, true) == Outcome::kFail) {
    return 0;
  }
  // A write of no bytes changes nothing on the disk and so raises no protection fault.
  const Outcome outcome =
      wanted == 0 ? Outcome::kProceed
                  : CriticalIo(FileOp::kWrite, h->drive, h->path, true, true);
  if (outcome == Outcome::kFail) return 0;
  // After an ignored protection fault the count stays as wanted: the position moves and the caller
  // sees a full write, though no byte is stored.
  std::size_t count = wanted;
  if (outcome == Outcome::kProceed && wanted > 0) {
    std::vector<std::uint8_t>& bytes = h->entry->bytes;
    const std::size_t old_size = bytes.size();
    // Disk full: as much as the free space holds.
    const Drive* d = DriveAt(h->drive);
    // The largest size the file can reach: 100 bytes with 50 free give a room of 150, so 60 bytes
    // written at position 120 are cut to 30.
    const std::size_t room =
        old_size + static_cast<std::size_t>(std::max<std::int64_t>(
                       d != nullptr ? d->free_space : 0, 0));
    count = h->position >= room ? 0 : std::min(wanted, room - h->position);
    // The larger of the two sizes is passed, so overwriting inside the file costs no space: 20
    // bytes at position 10 of a 100-byte file leave the free space alone.
    const bool fits =
        Grow(h->drive, old_size,
             std::max(std::size_t{h->position} + count, old_size));
    if (!fits) count = 0;  // cannot happen: room was measured above
    if (count > 0) {
      // A gap between the old end and the position is filled with zeros.
      if (h->position + count > bytes.size())
        bytes.resize(h->position + count, 0);
      std::copy_n(buffer.begin(), count, bytes.begin() + h->position);
    }
  }
  h->position += static_cast<std::uint32_t>(count);
  // Only bytes really stored mark the file as written. They also cancel a stamp set earlier, so
  // that Close puts the clock's stamp on it.
  if (count > 0 && outcome == Outcome::kProceed) {
    h->written = true;
    h->stamp_set = false;
  }
  const auto n = static_cast<std::uint16_t>(count);
  if (moved != nullptr) {
    *moved = n;
  } else if (count < buffer.size()) {
    SetIo(kErrDiskWrite);
  }
  return n;
}

void FakeFiles::Seek(FileHandle file, std::int32_t position) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    SetIo(kErrInvalidHandle);
    return;
  }
  if (CriticalIo(FileOp::kSeek, h->drive, h->path, false) == Outcome::kFail) {
    return;
  }
  // DOS keeps the pointer as an unsigned 32-bit value; a negative one lies
  // far beyond any end.
  h->position = static_cast<std::uint32_t>(position);
}

// Sets the size to the position, which may also lengthen the file: at position 300 a 100-byte file
// gains 200 zero bytes and pays for them. If the space is short, the size stays.
void FakeFiles::Truncate(FileHandle file) {
  OpenFile* h = HandleFor(file, kOpenReadOnly);
  if (h == nullptr) return;
  if (CriticalIo(FileOp::kTruncate, h->drive, h->path, true) ==
      Outcome::kFail) {
    return;
  }
  // Ignore leaves here too, with the file uncut and no pending error from this pass.
  if (CriticalIo(FileOp::kTruncate, h->drive, h->path, true, true) !=
      Outcome::kProceed) {
    return;
  }
  std::vector<std::uint8_t>& bytes = h->entry->bytes;
  const std::size_t old_size = bytes.size();
  if (!Grow(h->drive, old_size, h->position)) {
    SetIo(kErrDiskWrite);
    return;
  }
  // Of Grow and Shrink only one has an effect, depending on which size is larger.
  Shrink(h->drive, old_size, h->position);
  bytes.resize(h->position, 0);
  h->written = true;
  h->stamp_set = false;
}

// 0 on failure, as the host gives it.
std::int32_t FakeFiles::FileSize(FileHandle file) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    SetIo(kErrInvalidHandle);
    return 0;
  }
  if (CriticalIo(FileOp::kFileSize, h->drive, h->path, false) ==
      Outcome::kFail) {
    return 0;
  }
  // Taken from the shared entry, so bytes written through another handle on the same file count as
  // well.
  return static_cast<std::int32_t>(h->entry->bytes.size());
}

void FakeFiles::Close(FileHandle file) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    SetIo(kErrInvalidHandle);
    return;
  }
  // The written flag decides whether this counts as a write; only a written file goes on to the
  // protection pass.
  Outcome outcome = CriticalIo(FileOp::kClose, h->drive, h->path, h->written);
  if (outcome != Outcome::kFail && h->written) {
    outcome = CriticalIo(FileOp::kClose, h->drive, h->path, true, true);
  }
  if (outcome == Outcome::kProceed && h->written) {
    // DOS writes the directory entry at close: a written file gets the
    // clock's stamp unless a stamp was set after the last write. The
    // attributes stay as they are (set by name while the file was open,
    // they are what the program last asked for).
    if (!h->stamp_set) h->entry->stamp = system_.StampNow();
  }
  // Reached after Fail and Ignore too: the handle is released whatever the outcome, and only the
  // stamp is left out.
  handles_[static_cast<std::size_t>(file - kFirstHandle)].reset();
}

// Releases all open handles with the stamp rule of Close, but raises no critical errors and sets
// no pending result.
void FakeFiles::CloseProgramFiles() {
  for (auto& slot : handles_) {
    if (slot && slot->written && !slot->stamp_set) {
      slot->entry->stamp = system_.StampNow();
    }
    slot.reset();
  }
}

void FakeFiles::Erase(const PathText& path) {
  const Lookup l = Find(ToString(path.Bytes()));
  if (l.error == kErrInvalidDrive) {
    SetIo(l.error);
    return;
  }
  if (CriticalIo(FileOp::kErase, l.drive, l.full, true) == Outcome::kFail) {
    return;
  }
  std::uint16_t error = l.error;
  if (error == 0 && l.trailing) error = kErrPathNotFound;
  // DOS deletes only entries that a normal search finds: hidden and
  // system files are not found.
  if (error == 0 &&
      (!l.entry || (l.entry->attributes & (kAttrHidden | kAttrSystem)) != 0)) {
    error = kErrFileNotFound;
  }
  // Comes after the search rule above, so a hidden directory is reported as not found and a plain
  // one as access denied.
  if (error == 0 && (!l.parent || l.entry->IsDirectory() ||
                     (l.entry->attributes & kAttrReadOnly) != 0)) {
    error = kErrAccessDenied;
  }
  if (error != 0) {
    SetIo(error);
    return;
  }
  if (CriticalIo(FileOp::kErase, l.drive, l.full, true, true) !=
      Outcome::kProceed) {
    return;
  }
  // The size is read before the entry leaves its directory. Open handles still hold the entry
  // afterwards, but its space already counts as free.
  Shrink(l.drive, l.entry->bytes.size(), 0);
  l.parent->Detach(l.entry.get());
}

}  // namespace velk::fake
