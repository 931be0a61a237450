// Directory entries of the fake file system: attributes and time stamps,
// find first/next listings, current directories and free space.
#include <algorithm>
#include <limits>

#include "fake/fake_files.h"
#include "fake/fake_files_entries.h"
#include "fake/fake_system.h"

namespace velk::fake {

namespace {

// DOS keeps a current directory of at most 63 characters after "C:\"
// (67 bytes with the drive and the terminating zero).
constexpr std::size_t kMaxCurrentDirectory = 66;
// SetAttributes refuses a request with bits outside these and the directory bit, so the volume
// label bit can never be set through it.
constexpr std::uint8_t kSettableAttributes =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// The attribute-mask rule of find first: normal, read-only and archive
// entries always match; hidden, system and directory entries only with
// their bit in the mask; the volume label only with 08h, and a mask of
// 08h alone finds nothing else.
bool MaskAdmits(std::uint8_t attributes, std::uint8_t mask) {
  if ((attributes & kAttrVolumeLabel) != 0)
    return (mask & kAttrVolumeLabel) != 0;
  if (mask == kAttrVolumeLabel) return false;
  const std::uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  // One special bit that the mask lacks is enough to leave the result nonzero: an entry both
  // hidden and system needs both bits in the mask, while read-only and archive never count.
  return (attributes & special & ~mask) == 0;
}

}  // namespace

// ---- Attributes and time stamps.

std::uint16_t FakeFiles::GetAttributes(const PathText& path) {
  // An invalid drive is answered at once, with no critical error raised. Other lookup errors wait
  // until after CriticalDos, so an arranged fault wins over a missing file.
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
  // Find gives the root an entry but no parent, so the parent test keeps the root from being
  // answered like a file.
  if (error == 0 && (!l.entry || !l.parent)) error = kErrFileNotFound;
  dos_error_ = error;
  // An entry without attributes gives 0 as well; only dos_error_ tells that from a failure.
  return error == 0 ? l.entry->attributes : 0;
}

// Critical errors are raised in two passes: arranged faults before the checks, write protection
// after them. A request that is refused anyway therefore never reaches the protection fault.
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
    // The directory bit cannot be changed, only confirmed: the request must carry it for a
    // directory and leave it out for a file.
    if (other_bits || wants_dir != l.entry->IsDirectory()) {
      error = kErrAccessDenied;
    }
  }
  // Stored before the protection pass because CriticalDos writes dos_error_ only on Fail. An
  // ignored protection fault thus ends with 0 here and the attributes unchanged.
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
  // Write and Truncate leave the entry's stamp alone, so a file being written shows its old stamp
  // until it is closed or stamped by SetTimeStamp.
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
  // Keeps Close from replacing this stamp with the clock's. A later Write that stores bytes, or a
  // Truncate, clears the flag again.
  h->stamp_set = true;
}

// ---- Listings.

bool FakeFiles::NextMatch(Listing& listing, SearchRec& rec) {
  // With dots, positions 0 and 1 stand for "." and ".." and the children start at 2, so position 5
  // is child 3.
  const std::size_t first_child = listing.dots ? 2 : 0;
  while (true) {
    const std::size_t at = listing.next;
    // The size is read anew in every round, so the end follows a directory that changed between
    // two calls.
    if (at >= first_child + listing.dir->children.size()) return false;
    // Advanced before the tests, so that both a skipped entry and a returned match are behind the
    // position when the search goes on.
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
    // The record is filled only for a match; when the listing runs out, these fields keep what the
    // previous match left in them.
    rec.attribute = attributes;
    rec.size = size;
    rec.time = stamp;
    rec.name = ShortText::FromBytes(name);
    return true;
  }
}

void FakeFiles::FindFirst(const PathText& pattern, std::uint8_t mask,
                          SearchRec& rec) {
  // Cleared first, so a search that fails leaves no number of an earlier listing in the record.
  rec.listing = 0;
  const Resolved r = Resolve(ToString(pattern.Bytes()), true);
  if (r.error != 0) {
    dos_error_ = r.error;
    return;
  }
  std::vector<std::string> full_parts = r.parts;
  full_parts.push_back(r.pattern);
  // The path for faults includes the pattern, as in "C:\DATA\*.TXT", so a fault arranged for
  // "C:\DATA" also hits a search inside it.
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
  // The shared pointer keeps the directory object alive for FindNext even if it is taken out of
  // the tree meanwhile.
  listing.dir = dir;
  listing.pattern = r.pattern;
  listing.mask = mask;
  // The root has no "." and ".." entries.
  listing.dots = !r.parts.empty();
  listing.drive = r.drive;
  listing.path = full;
  // The first match is looked for before the listing is stored, so a search that finds nothing
  // leaves nothing to close.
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
  // A closed listing ends up here too, because FindClose leaves the number in the record and
  // numbers are handed out in rising order.
  if (it == listings_.end()) {
    dos_error_ = kErrNoMoreFiles;
    return;
  }
  // A failed call does not move the position, so the next FindNext goes on with the same entry.
  if (CriticalDos(FileOp::kFind, it->second.drive, it->second.path, false) ==
      Outcome::kFail) {
    return;
  }
  // An exhausted listing holds its state until FindClose, as a DOS
  // layer's table of find areas does.
  if (!NextMatch(it->second, rec)) {
    dos_error_ = kErrNoMoreFiles;
    return;
  }
  dos_error_ = 0;
}

void FakeFiles::FindClose(SearchRec& rec) { listings_.erase(rec.listing); }

// Counts listings not yet closed, exhausted ones included; a test can use it to find a missing
// FindClose.
int FakeFiles::ActiveListingCount() const {
  return static_cast<int>(listings_.size());
}

// ---- Current directories and disks.

PathText FakeFiles::GetCurrentDirectory(std::uint8_t drive) {
  // The argument is 0 for the current drive and otherwise counts from 1, while indices count from
  // 0: 3 gives index 2, drive C. A drive that does not exist is shown as its root.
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
  // Refused before the critical-error call, so an empty path uses up no arranged fault.
  if (text.empty()) {
    SetIo(kErrPathNotFound);
    return;
  }
  const std::string full = FullPath(r.drive, r.parts);
  if (CriticalIo(FileOp::kChangeDirectory, r.drive, full, false) ==
      Outcome::kFail) {
    return;
  }
  if (full.size() > kMaxCurrentDirectory) {
    SetIo(kErrPathNotFound);
    return;
  }
  // The whole path is walked before anything is stored; a failed change leaves both the directory
  // and the current drive as they were.
  std::shared_ptr<Entry> dir = DriveAt(r.drive)->root;
  for (const std::string& part : r.parts) {
    dir = dir->Child(part);
    if (!dir || !dir->IsDirectory()) {
      SetIo(kErrPathNotFound);
      return;
    }
  }
  DriveAt(r.drive)->cwd = r.parts;
  // Only a path that names its drive selects one: "D:\X" also makes D current.
  if (SplitDosPath(text).drive) current_drive_ = r.drive;
}

// Works on the text alone: names need not exist and no error is set. Unlike Resolve it drops a
// ".." at the root. With C:\A\B current, "..\x.txt" gives "C:\A\X.TXT".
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
  // The root already ends in a backslash, so only longer paths get theirs back.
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
  // Capped because a larger count would not fit the signed result, where -1 means failure:
  // 3,000,000,000 free bytes are reported as 2,147,483,647.
  return static_cast<std::int32_t>(std::min<std::int64_t>(
      d->free_space, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace velk::fake
