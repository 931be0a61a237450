// The fake machine's in-memory file system with DOS semantics: drives,
// directories in insertion order, handles, listings, pending I/O results
// and critical errors raised inside file operations.
#include "fake/fake_files.h"

#include <algorithm>

#include "fake/fake_files_entries.h"
#include "fake/fake_system.h"

namespace velk::fake {

namespace {

constexpr FileHandle kFirstHandle = 5;  // 0-4 are the standard devices
constexpr int kDriveCount = 26;
// A critical-error routine that keeps answering Retry to a lasting fault
// would hang the test; past this many retries the fake fails the call.
constexpr int kRetryLimit = 1000;
constexpr std::uint16_t kCriticalBase = 150;  // I/O result of a failed one
constexpr std::uint16_t kErrInvalidAccess = 12;
constexpr std::uint8_t kSettableAttributes =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

std::string ToString(std::span<const char> bytes) {
  return std::string(bytes.data(), bytes.size());
}

// The attribute-mask rule of find first: normal, read-only and archive
// entries always match; hidden, system and directory entries only with
// their bit in the mask; the volume label only with 08h, and a mask of
// 08h alone finds nothing else.
bool MaskAdmits(std::uint8_t attributes, std::uint8_t mask) {
  if ((attributes & kAttrVolumeLabel) != 0) return (mask & kAttrVolumeLabel) != 0;
  if (mask == kAttrVolumeLabel) return false;
  const std::uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (attributes & special & ~mask) == 0;
}

}  // namespace

FakeFiles::FakeFiles(FakeSystem& system) : system_(system) {
  drives_.resize(kDriveCount);
  AddDrive('C');
}

FakeFiles::~FakeFiles() = default;

// ---- Drives and paths.

FakeFiles::Drive* FakeFiles::DriveAt(int index) {
  if (index < 0 || index >= kDriveCount) return nullptr;
  return drives_[static_cast<std::size_t>(index)].get();
}

const FakeFiles::Drive* FakeFiles::DriveAt(int index) const {
  if (index < 0 || index >= kDriveCount) return nullptr;
  return drives_[static_cast<std::size_t>(index)].get();
}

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
  if (!split.absolute) r.parts = drive->cwd;
  std::size_t count = split.segments.size();
  if (wild) {
    if (count == 0 || split.trailing) {
      r.error = kErrPathNotFound;
      return r;
    }
    r.pattern = UpperAscii(split.segments.back());
    --count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& segment = split.segments[i];
    if (segment == ".") continue;
    if (segment == "..") {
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
  l.full = FullPath(r.drive, r.parts);
  std::shared_ptr<Entry> dir = DriveAt(r.drive)->root;
  if (r.parts.empty()) {
    l.entry = dir;
    return l;
  }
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
  return l;
}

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
    const std::uint8_t answer = attempt >= kRetryLimit
                                    ? std::uint8_t{3}
                                    : system_.RaiseCriticalError(regs);
    critical_log.push_back({op, path, regs, answer});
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
  faults_.push_back(std::move(fault));
}

void FakeFiles::ClearCriticalErrors() { faults_.clear(); }

// ---- Handles.

std::uint16_t FakeFiles::IoResult() {
  const std::uint16_t r = io_result_;
  io_result_ = 0;
  return r;
}

FakeFiles::OpenFile* FakeFiles::Handle(FileHandle file) {
  if (file < kFirstHandle) return nullptr;
  const auto index = static_cast<std::size_t>(file - kFirstHandle);
  if (index >= handles_.size() || !handles_[index]) return nullptr;
  return &*handles_[index];
}

bool FakeFiles::HandleFree() const {
  return OpenHandleCount() < handle_limit;
}

FileHandle FakeFiles::NewHandle(std::shared_ptr<Entry> entry, int drive,
                                std::uint8_t access, std::string path) {
  std::size_t index = 0;
  while (index < handles_.size() && handles_[index]) ++index;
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

bool FakeFiles::Grow(int drive, std::size_t old_size, std::size_t new_size) {
  Drive* d = DriveAt(drive);
  if (new_size <= old_size) return true;
  const auto growth = static_cast<std::int64_t>(new_size - old_size);
  if (d == nullptr || growth > d->free_space) return false;
  d->free_space -= growth;
  return true;
}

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
  std::uint16_t error = l.error;
  const std::uint8_t access = mode & kOpenAccessMask;
  if (error == 0 && l.trailing) error = kErrPathNotFound;
  if (error == 0 && !l.entry) error = kErrFileNotFound;
  if (error == 0 && l.entry->IsDirectory()) error = kErrAccessDenied;
  if (error == 0 && access > kOpenReadWrite) error = kErrInvalidAccess;
  if (error == 0 && access != kOpenReadOnly &&
      (l.entry->attributes & kAttrReadOnly) != 0) {
    error = kErrAccessDenied;
  }
  if (error != 0) {
    SetIo(error);
    return kNoFile;
  }
  return NewHandle(l.entry, l.drive, access, l.full);
}

FileHandle FakeFiles::Create(const PathText& path) {
  return CreateFile(path, false);
}

FileHandle FakeFiles::CreateNew(const PathText& path) {
  return CreateFile(path, true);
}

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
  if (moved != nullptr) *moved = 0;
  OpenFile* h = Handle(file);
  std::uint16_t error = 0;
  if (h == nullptr) {
    error = kErrInvalidHandle;
  } else if (h->access == kOpenWriteOnly) {
    error = kErrAccessDenied;
  }
  if (error != 0) {
    SetIo(error);
    return 0;
  }
  if (CriticalIo(FileOp::kRead, h->drive, h->path, false) == Outcome::kFail) {
    return 0;
  }
  const std::vector<std::uint8_t>& bytes = h->entry->bytes;
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), 0xFFFF);
  std::size_t count = 0;
  if (h->position < bytes.size()) {
    count = std::min(wanted, bytes.size() - h->position);
    std::copy_n(bytes.begin() + h->position, count, buffer.begin());
  }
  h->position += static_cast<std::uint32_t>(count);
  const auto n = static_cast<std::uint16_t>(count);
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
  OpenFile* h = Handle(file);
  std::uint16_t error = 0;
  if (h == nullptr) {
    error = kErrInvalidHandle;
  } else if (h->access == kOpenReadOnly) {
    error = kErrAccessDenied;
  }
  if (error != 0) {
    SetIo(error);
    return 0;
  }
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), 0xFFFF);
  if (CriticalIo(FileOp::kWrite, h->drive, h->path, true) == Outcome::kFail) {
    return 0;
  }
  const Outcome outcome =
      wanted == 0 ? Outcome::kProceed
                  : CriticalIo(FileOp::kWrite, h->drive, h->path, true, true);
  if (outcome == Outcome::kFail) return 0;
  std::size_t count = wanted;
  if (outcome == Outcome::kProceed && wanted > 0) {
    std::vector<std::uint8_t>& bytes = h->entry->bytes;
    const std::size_t old_size = bytes.size();
    const std::size_t end = std::size_t{h->position} + wanted;
    if (!Grow(h->drive, old_size, std::max(end, old_size))) {
      // Disk full: as much as the free space holds.
      const Drive* d = DriveAt(h->drive);
      const std::size_t room =
          old_size + static_cast<std::size_t>(d != nullptr ? d->free_space : 0);
      count = room > h->position ? std::min(wanted, room - h->position) : 0;
      if (count > 0) {
        const bool grew =
            Grow(h->drive, old_size, std::max(h->position + count, old_size));
        (void)grew;  // fits: room was measured just above
      }
    }
    if (count > 0) {
      if (h->position + count > bytes.size()) bytes.resize(h->position + count, 0);
      std::copy_n(buffer.begin(), count, bytes.begin() + h->position);
    }
  }
  h->position += static_cast<std::uint32_t>(count);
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

void FakeFiles::Truncate(FileHandle file) {
  OpenFile* h = Handle(file);
  std::uint16_t error = 0;
  if (h == nullptr) {
    error = kErrInvalidHandle;
  } else if (h->access == kOpenReadOnly) {
    error = kErrAccessDenied;
  }
  if (error != 0) {
    SetIo(error);
    return;
  }
  if (CriticalIo(FileOp::kTruncate, h->drive, h->path, true) ==
      Outcome::kFail) {
    return;
  }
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
  Shrink(h->drive, old_size, h->position);
  bytes.resize(h->position, 0);
  h->written = true;
  h->stamp_set = false;
}

std::int32_t FakeFiles::FileSize(FileHandle file) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    SetIo(kErrInvalidHandle);
    return -1;
  }
  if (CriticalIo(FileOp::kFileSize, h->drive, h->path, false) ==
      Outcome::kFail) {
    return -1;
  }
  return static_cast<std::int32_t>(h->entry->bytes.size());
}

void FakeFiles::Close(FileHandle file) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    SetIo(kErrInvalidHandle);
    return;
  }
  Outcome outcome =
      CriticalIo(FileOp::kClose, h->drive, h->path, h->written);
  if (outcome != Outcome::kFail && h->written) {
    outcome = CriticalIo(FileOp::kClose, h->drive, h->path, true, true);
  }
  if (outcome == Outcome::kProceed && h->written) {
    // DOS writes the directory entry at close: a written file gets the
    // clock's stamp unless a stamp was set after the last write.
    if (!h->stamp_set) h->entry->stamp = system_.StampNow();
    h->entry->attributes |= kAttrArchive;
  }
  handles_[static_cast<std::size_t>(file - kFirstHandle)].reset();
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
  Shrink(l.drive, l.entry->bytes.size(), 0);
  l.parent->Detach(l.entry.get());
}

// ---- Attributes and time stamps.

std::uint16_t FakeFiles::GetAttributes(const PathText& path) {
  const Lookup l = Find(ToString(path.Bytes()));
  if (l.error == kErrInvalidDrive) {
    dos_error_ = l.error;
    return 0;
  }
  if (CriticalDos(FileOp::kGetAttributes, l.drive, l.full, false) ==
      Outcome::kFail) {
    return 0;
  }
  std::uint16_t error = l.error;
  if (error == 0 && l.trailing) error = kErrPathNotFound;
  if (error == 0 && (!l.entry || !l.parent)) error = kErrFileNotFound;
  dos_error_ = error;
  return error == 0 ? l.entry->attributes : 0;
}

void FakeFiles::SetAttributes(const PathText& path, std::uint16_t attr) {
  const Lookup l = Find(ToString(path.Bytes()));
  if (l.error == kErrInvalidDrive) {
    dos_error_ = l.error;
    return;
  }
  if (CriticalDos(FileOp::kSetAttributes, l.drive, l.full, true) ==
      Outcome::kFail) {
    return;
  }
  std::uint16_t error = l.error;
  if (error == 0 && l.trailing) error = kErrPathNotFound;
  if (error == 0 && (!l.entry || !l.parent)) error = kErrFileNotFound;
  if (error == 0) {
    const bool wants_dir = (attr & kAttrDirectory) != 0;
    const bool other_bits =
        (attr & ~static_cast<std::uint16_t>(kSettableAttributes |
                                            kAttrDirectory)) != 0;
    if (other_bits || wants_dir != l.entry->IsDirectory()) {
      error = kErrAccessDenied;
    }
  }
  dos_error_ = error;
  if (error != 0) return;
  if (CriticalDos(FileOp::kSetAttributes, l.drive, l.full, true, true) !=
      Outcome::kProceed) {
    return;
  }
  l.entry->attributes = static_cast<std::uint8_t>(
      (attr & kSettableAttributes) | (l.entry->attributes & kAttrDirectory));
}

PackedTime FakeFiles::GetTimeStamp(FileHandle file) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    dos_error_ = kErrInvalidHandle;
    return {};
  }
  if (CriticalDos(FileOp::kGetTimeStamp, h->drive, h->path, false) ==
      Outcome::kFail) {
    return {};
  }
  dos_error_ = 0;
  return h->entry->stamp;
}

void FakeFiles::SetTimeStamp(FileHandle file, PackedTime stamp) {
  OpenFile* h = Handle(file);
  if (h == nullptr) {
    dos_error_ = kErrInvalidHandle;
    return;
  }
  if (CriticalDos(FileOp::kSetTimeStamp, h->drive, h->path, true) ==
      Outcome::kFail) {
    return;
  }
  dos_error_ = 0;
  if (CriticalDos(FileOp::kSetTimeStamp, h->drive, h->path, true, true) !=
      Outcome::kProceed) {
    return;
  }
  h->entry->stamp = stamp;
  h->stamp_set = true;
}

// ---- Listings.

bool FakeFiles::NextMatch(Listing& listing, SearchRec& rec) {
  const std::size_t first_child = listing.dots ? 2 : 0;
  while (true) {
    const std::size_t at = listing.next;
    if (at >= first_child + listing.dir->children.size()) return false;
    ++listing.next;
    std::string name;
    std::uint8_t attributes = 0;
    PackedTime stamp;
    std::int32_t size = 0;
    if (at < first_child) {
      name = at == 0 ? "." : "..";
      attributes = kAttrDirectory;
      stamp = listing.dir->stamp;
    } else {
      const auto& child = listing.dir->children[at - first_child];
      if (!child) continue;  // erased during the listing
      name = child->name;
      attributes = child->attributes;
      stamp = child->stamp;
      size = static_cast<std::int32_t>(child->bytes.size());
    }
    if (!MaskAdmits(attributes, listing.mask)) continue;
    if (!WildMatch(listing.pattern, name)) continue;
    rec.attribute = attributes;
    rec.size = size;
    rec.time = stamp;
    rec.name = ShortText::FromBytes(name);
    return true;
  }
}

void FakeFiles::FindFirst(const PathText& pattern, std::uint8_t mask,
                          SearchRec& rec) {
  rec.listing = 0;
  const Resolved r = Resolve(ToString(pattern.Bytes()), true);
  if (r.error != 0) {
    dos_error_ = r.error;
    return;
  }
  std::vector<std::string> full_parts = r.parts;
  full_parts.push_back(r.pattern);
  const std::string full = FullPath(r.drive, full_parts);
  if (CriticalDos(FileOp::kFind, r.drive, full, false) == Outcome::kFail) {
    return;
  }
  const bool valid_pattern = r.pattern == "." || r.pattern == ".." ||
                             !NormalName(r.pattern, true).empty();
  std::shared_ptr<Entry> dir = DriveAt(r.drive)->root;
  for (const std::string& part : r.parts) {
    dir = dir->Child(part);
    if (!dir || !dir->IsDirectory()) break;
  }
  if (!dir || !dir->IsDirectory() || !valid_pattern) {
    dos_error_ = kErrPathNotFound;
    return;
  }
  Listing listing;
  listing.dir = dir;
  listing.pattern = r.pattern;
  listing.mask = mask;
  listing.dots = !r.parts.empty();
  listing.drive = r.drive;
  listing.path = full;
  if (!NextMatch(listing, rec)) {
    dos_error_ = kErrNoMoreFiles;
    return;
  }
  dos_error_ = 0;
  rec.listing = next_listing_++;
  listings_.emplace(rec.listing, std::move(listing));
}

void FakeFiles::FindNext(SearchRec& rec) {
  const auto it = listings_.find(rec.listing);
  if (it == listings_.end()) {
    dos_error_ = kErrNoMoreFiles;
    return;
  }
  if (CriticalDos(FileOp::kFind, it->second.drive, it->second.path, false) ==
      Outcome::kFail) {
    return;
  }
  if (!NextMatch(it->second, rec)) {
    dos_error_ = kErrNoMoreFiles;
    listings_.erase(it);
    return;
  }
  dos_error_ = 0;
}

void FakeFiles::FindClose(SearchRec& rec) { listings_.erase(rec.listing); }

int FakeFiles::ActiveListingCount() const {
  return static_cast<int>(listings_.size());
}

// ---- Current directories and disks.

PathText FakeFiles::GetCurrentDirectory(std::uint8_t drive) {
  const int index = drive == 0 ? current_drive_ : drive - 1;
  const Drive* d = DriveAt(index);
  const std::vector<std::string> none;
  return PathText::FromBytes(FullPath(index, d != nullptr ? d->cwd : none));
}

void FakeFiles::ChangeDirectory(const PathText& path) {
  const std::string text = ToString(path.Bytes());
  const Resolved r = Resolve(text, false);
  if (r.error != 0) {
    SetIo(r.error);
    return;
  }
  if (text.empty()) {
    SetIo(kErrPathNotFound);
    return;
  }
  const std::string full = FullPath(r.drive, r.parts);
  if (CriticalIo(FileOp::kChangeDirectory, r.drive, full, false) ==
      Outcome::kFail) {
    return;
  }
  std::shared_ptr<Entry> dir = DriveAt(r.drive)->root;
  for (const std::string& part : r.parts) {
    dir = dir->Child(part);
    if (!dir || !dir->IsDirectory()) {
      SetIo(kErrPathNotFound);
      return;
    }
  }
  DriveAt(r.drive)->cwd = r.parts;
  if (SplitDosPath(text).drive) current_drive_ = r.drive;
}

PathText FakeFiles::ExpandPath(const PathText& path) {
  const std::string text = ToString(path.Bytes());
  const SplitPath split = SplitDosPath(text);
  if (split.bad_drive) return PathText::FromBytes(UpperAscii(text));
  const int drive = split.drive.value_or(current_drive_);
  std::vector<std::string> parts;
  const Drive* d = DriveAt(drive);
  if (!split.absolute && d != nullptr) parts = d->cwd;
  for (const std::string& segment : split.segments) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(UpperAscii(segment));
  }
  std::string full = FullPath(drive, parts);
  if (split.trailing && !parts.empty()) full += '\\';
  return PathText::FromBytes(full);
}

std::int32_t FakeFiles::FreeSpace(std::uint8_t drive) {
  const int index = drive == 0 ? current_drive_ : drive - 1;
  const Drive* d = DriveAt(index);
  if (d == nullptr) return -1;
  if (CriticalDos(FileOp::kFreeSpace, index, FullPath(index, {}), false) ==
      Outcome::kFail) {
    return -1;
  }
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(d->free_space, INT32_MAX));
}

}  // namespace velk::fake
