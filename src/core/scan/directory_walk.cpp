// The directory walk: depth first, in listing order, one level per
// directory, held on an explicit stack so that no tree can exhaust the
// machine stack. Each level owns its listing and the length of its
// directory path within the one path buffer that names the entry at hand.
#include "core/scan/directory_walk.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/engine/check_file.h"
#include "core/guards/run_error.h"
#include "core/platform/assert.h"
#include "core/rules/candidate.h"
#include "core/rules/variants.h"

namespace velk {
namespace {

constexpr std::uint8_t kWalkMask = 0x37;  // every entry but volume labels
constexpr const char* kPattern = "*.*";
constexpr int kExitOutOfHandles = 1;
// A repair cuts at least the shortest removable body off a candidate of
// at most 65,534 bytes, so no honest file has more layers than this; the
// bound keeps a repair that claims success without cutting from looping.
constexpr int kMaxLayers = kLargestCandidate / kShortestRemovable + 1;
// Every level adds a separator and at least one character to the path.
constexpr std::size_t kMaxDepth = kPathCapacity / 2 + 1;
// Marks where the name of an entry past the path limit leaves out part of
// its directory.
constexpr const char* kLeftOut = "...";

// Additions of the 32-bit run totals wrap, as the DOS program's do.
std::int32_t WrapAdd(std::int32_t total, std::int32_t amount) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                   static_cast<std::uint32_t>(amount));
}

bool IsDotEntry(const ShortText& name) { return name == "." || name == ".."; }

// Errors that end a listing and say only that nothing more is there.
bool EndsListing(std::uint16_t error) {
  return error == 0 || error == kErrNoMoreFiles || error == kErrFileNotFound;
}

// The first characters of `text` that fit in `bytes` bytes.
PathText LeadingBytes(const PathText& text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.ByteSize()) {
    const std::size_t next = end + DecodeChar(text.Bytes(), end).length;
    if (next > bytes) break;
    end = next;
  }
  return PathText::FromBytes(text.Bytes().first(end));
}

// The last characters of `text` that fit in `bytes` bytes.
PathText TrailingBytes(const PathText& text, std::size_t bytes) {
  std::size_t start = 0;
  while (start < text.ByteSize() && text.ByteSize() - start > bytes) {
    start += DecodeChar(text.Bytes(), start).length;
  }
  return PathText::FromBytes(text.Bytes().subspan(start));
}

// The name of an entry whose full path does not fit in a path: the
// directory's first and last characters around "...", then the separator
// and the whole name. The line then shows where the entry lies and which
// it is; what was left out is the middle of the directory path.
PathText NameBeyondLimit(const PathText& dir, char separator,
                         const ShortText& name) {
  const std::size_t fixed =
      ShortText(kLeftOut).ByteSize() + 1 + name.ByteSize();
  if (fixed >= PathText::kMaxBytes) return PathText(name);
  const std::size_t room = PathText::kMaxBytes - fixed;
  PathText shown = LeadingBytes(dir, room / 2);
  const PathText tail = TrailingBytes(dir, room - shown.ByteSize());
  shown.Append(kLeftOut);
  shown.Append(tail);
  shown.AppendByte(separator);
  shown.Append(name);
  return shown;
}

// What a level above the deepest keeps of its listing while a
// subdirectory is walked. Its entry name is the last component of the
// shared path buffer, so it is not stored twice.
struct ParkedLevel {
  std::uint8_t attribute = 0;
  std::int32_t size = 0;
  ListedStamp time;
  std::uint32_t listing = 0;
  std::size_t path_chars = 0;  // length of the level's directory path
};

class Walker final : private MemberEvents {
 public:
  Walker(Platform& platform, Reporter& reporter, const ScanOptions& options,
         ScanCounters& counters, const ShortText* only,
         const EntryFilter* exclude)
      : platform_(platform),
        files_(platform.files),
        console_(platform.console),
        reporter_(reporter),
        options_(options),
        counters_(counters),
        separator_(platform.files.Rules().separator),
        only_(only),
        exclude_(exclude) {}

  // True when the walk covered the tree, false when it was stopped.
  bool Run(const PathText& root) {
    CurrentPath = root;
    dir_chars_ = CurrentPath.Length();
    root_bytes_ = CurrentPath.ByteSize();
    bool more = StartListing();
    for (;;) {
      if (!more) {
        EndLevel();
        if (depth_ == 0) return true;
        ResumeParent();
      } else if (HandleEntry()) {
        more = StartListing();  // the subdirectory is now the deepest level
        continue;
      }
      files_.FindNext(rec_);
      more = ListingGoesOn();
      EndIfOutOfHandles();
      if (console_.KeyWaiting()) {
        StopAll();
        reporter_.WalkStopped();
        return false;
      }
    }
  }

 private:
  bool StartListing() {
    rec_ = SearchRec{};
    files_.FindFirst(PathText(kPattern), kWalkMask, rec_);
    const bool found = ListingGoesOn();
    EndIfOutOfHandles();
    return found;
  }

  // Whether the listing delivered an entry. One that ends with an error of
  // the directory (refused, a device error) names the directory as not
  // examined: what it holds was not, or not all, seen.
  bool ListingGoesOn() {
    const std::uint16_t error = files_.DosError();
    if (!EndsListing(error) && !OutOfHandles(platform_)) {
      reporter_.NotExamined(DirectoryName(), NotExaminedReason::kUnreadable);
    }
    return error == 0;
  }

  // The deepest level's directory path as a line names it: the host's
  // root, held as the empty text, is its separator.
  PathText DirectoryName() const {
    PathText dir = CurrentPath;
    dir.Truncate(dir_chars_);
    if (dir.Empty()) dir.AppendByte(separator_);
    return dir;
  }

  // With no handle left no directory could be entered and no file opened,
  // and the totals would look like those of a complete scan.
  void EndIfOutOfHandles() {
    if (!OutOfHandles(platform_)) return;
    reporter_.OutOfHandles(files_.GetCurrentDirectory(0));
    platform_.system.Exit(kExitOutOfHandles);
  }

  // What an unfinished host repair left under CurrentPath; none where the
  // platform has no such leftovers (DOS).
  Leftover LeftoverAt(bool remove) {
    if (platform_.leftovers == nullptr) return Leftover::kNone;
    return platform_.leftovers->ResolveLeftover(CurrentPath, remove);
  }

  // A level whose listing is exhausted goes back to its parent. The I/O
  // result is fetched and dropped: it holds the failure of ".." in a root
  // and whatever this level's file operations left pending.
  void EndLevel() {
    files_.FindClose(rec_);
    files_.ChangeDirectory(PathText(".."));
    (void)files_.IoResult();
  }

  void ResumeParent() {
    VELK_ASSERT(depth_ > 0);
    const ParkedLevel& parent = parked_[--depth_];
    CurrentPath.Truncate(dir_chars_);  // the subdirectory's own path
    rec_ = SearchRec{};
    rec_.attribute = parent.attribute;
    rec_.size = parent.size;
    rec_.time = parent.time;
    rec_.listing = parent.listing;
    rec_.name =
        ShortText(CurrentPath.Mid(parent.path_chars + 1, CurrentPath.Length()));
    dir_chars_ = parent.path_chars;
    CurrentPath.Truncate(dir_chars_);
  }

  // A key stop leaves every directory as it is and returns at once; only
  // the listings are given back.
  void StopAll() {
    files_.FindClose(rec_);
    while (depth_ > 0) {
      ResumeParent();
      files_.FindClose(rec_);
    }
  }

  // Handles the deepest level's entry at hand; true when it entered a
  // subdirectory, whose walk then begins.
  bool HandleEntry() {
    if (IsDotEntry(rec_.name) || !Wanted()) return false;
    if (rec_.vanished) {
      ReportUnseen(NotExaminedReason::kVanished);
      return false;
    }
    if (rec_.link) {
      ReportUnseen(NotExaminedReason::kSymbolicLink);
      return false;
    }
    if ((rec_.attribute & kAttrDirectory) != 0) return EnterDirectory();
    if (SetEntryPath()) {
      // What a repair left is never looked into either: a copy of a
      // container is no container of the tree to change.
      if (CheckEntry()) LookInside();
    } else {
      CountFile();
      ReportBeyondLimit();
    }
    return false;
  }

  // An entry the host listed and found gone (or another) when it looked
  // at it, or a link, which is never followed: named, not counted, since
  // nothing of it was seen.
  void ReportUnseen(NotExaminedReason reason) {
    if (!SetEntryPath()) {
      ReportBeyondLimit();
      return;
    }
    reporter_.NotExamined(CurrentPath, reason);
    CurrentPath.Truncate(dir_chars_);
  }

  // The entry at hand, whose full path does not fit, as not examined.
  void ReportBeyondLimit() {
    reporter_.NotExamined(NameBeyondLimit(CurrentPath, separator_, rec_.name),
                          NotExaminedReason::kPathTooLong);
  }

  void CountFile() {
    counters_.FilesChecked = WrapAdd(counters_.FilesChecked, 1);
    counters_.BytesScanned += rec_.size + rec_.size_beyond_cap;
  }

  // With the host's look inside containers, the file's members are
  // checked as files are, and counted and reported as files; the examiner
  // makes what -r and -d ask where it can rewrite the container.
  void LookInside() {
    if (platform_.containers == nullptr) return;
    platform_.containers->Examine(CurrentPath, options_.AllFiles,
                                  {options_.Remove, options_.Delete}, *this);
    EndIfOutOfHandles();
  }

  void Member(std::int64_t size) override {
    counters_.FilesChecked = WrapAdd(counters_.FilesChecked, 1);
    counters_.BytesScanned += size;
  }

  void Infected(const PathText& chain, const Verdict& verdict) override {
    counters_.Infected = WrapAdd(counters_.Infected, 1);
    if (verdict.outcome == Outcome::kRemoved) {
      counters_.Cleaned = WrapAdd(counters_.Cleaned, 1);
    }
    reporter_.Detection(chain, verdict);
  }

  void NotExamined(const PathText& chain, NotExaminedReason reason) override {
    reporter_.NotExamined(chain, reason);
  }

  // Every entry the user did not leave out, or with `only_` that one file
  // of the top level alone (a link named as the scan path is passed
  // over, as a link of the walk is never followed).
  bool Wanted() const {
    if (only_ == nullptr) return !Excluded();
    return depth_ == 0 && (rec_.attribute & kAttrDirectory) == 0 &&
           !rec_.link && rec_.name == *only_;
  }

  // Whether the entry at hand is left out; its path below the root is the
  // deepest level's directory below the root, a separator and its name.
  bool Excluded() const {
    if (exclude_ == nullptr) return false;
    const std::span<const char> directory =
        CurrentPath.Bytes().first(CurrentPath.ByteOffsetOf(dir_chars_));
    PathText below;
    if (directory.size() > root_bytes_) {
      below = PathText::FromBytes(directory.subspan(root_bytes_ + 1));
      below.AppendByte(separator_);
    }
    below.Append(rec_.name);
    return exclude_->Excluded(CurrentPath.Bytes().first(root_bytes_),
                              below.Bytes(),
                              (rec_.attribute & kAttrDirectory) != 0);
  }

  // The entry's full path: directory path, separator, name. False when it
  // would not fit: a cut path would name another entry.
  bool SetEntryPath() {
    CurrentPath.Truncate(dir_chars_);
    CurrentPath.AppendByte(separator_);
    CurrentPath.Append(rec_.name);
    if (CurrentPath.Length() == dir_chars_ + 1 + rec_.name.Length())
      return true;
    CurrentPath.Truncate(dir_chars_);
    return false;
  }

  // A subdirectory that cannot be made current (too long, gone, refused,
  // a link or a directory already on the walk path on the host) is not
  // walked: listing the unchanged directory under its name would walk the
  // parent again. It is named as not examined, but for a directory that is
  // still there and that the platform would not enter for a reason of its
  // own (path not found: already on the walk path, DOS's limit of a
  // current directory), whose content is not lost to the scan.
  bool EnterDirectory() {
    if (!SetEntryPath()) {
      ReportBeyondLimit();
      return false;
    }
    // A directory whose path leaves no room for a separator and a name
    // could hold nothing that fits.
    if (depth_ >= parked_.size() ||
        CurrentPath.ByteSize() + 2 > PathText::kMaxBytes) {
      reporter_.NotExamined(CurrentPath, NotExaminedReason::kPathTooLong);
      CurrentPath.Truncate(dir_chars_);
      return false;
    }
    // A directory the host makes for a moment of its work (an erase's)
    // is that work's, as it is at work.
    if (LeftoverAt(false) == Leftover::kInUse) {
      CurrentPath.Truncate(dir_chars_);
      return false;
    }
    (void)files_.IoResult();  // so that the result read next is the change's
    files_.ChangeDirectory(CurrentPath);
    const std::uint16_t error = files_.IoResult();
    if (error != 0) {
      EndIfOutOfHandles();
      ReportUnenterable(error);
      CurrentPath.Truncate(dir_chars_);
      return false;
    }
    VELK_ASSERT(depth_ < parked_.size());
    parked_[depth_++] = ParkedLevel{rec_.attribute, rec_.size, rec_.time,
                                    rec_.listing, dir_chars_};
    dir_chars_ = CurrentPath.Length();
    return true;
  }

  // Why the directory at the entry's path could not be entered: gone, or no
  // longer a directory (a file or a link in its place); refused or a
  // device error. Nothing for "path not found" of a directory still there.
  void ReportUnenterable(std::uint16_t error) {
    const std::uint16_t attributes = files_.GetAttributes(CurrentPath);
    if (files_.DosError() != 0 || (attributes & kAttrDirectory) == 0) {
      reporter_.NotExamined(CurrentPath, NotExaminedReason::kVanished);
    } else if (error != kErrPathNotFound) {
      reporter_.NotExamined(CurrentPath, NotExaminedReason::kUnreadable);
    }
  }

  // Counts and shows the file, then checks it while each check removes a
  // layer, so that a file infected several times is cleaned layer by
  // layer. A Ctrl-Break waits over each layer, from the check's start to
  // its result line and erase, so that a change that was made is
  // reported before the break ends the program. False for what an
  // interrupted repair left, which is only named.
  bool CheckEntry() {
    reporter_.Progress(CurrentPath);
    CountFile();
    if (IsRepairLeftover()) return false;
    if (!IsCandidate(rec_.name, rec_.size, options_.AllFiles)) return true;
    ResolveOwnRecord();
    bool erased = false;
    for (int layer = 0; layer < kMaxLayers; ++layer) {
      console_.HoldBreak();
      const bool again = CheckLayer(erased);
      console_.ReleaseBreak();
      if (!again) break;
    }
    NameRecordLeft();
    return true;
  }

  // An unfinished repair of the file is completed before the file is
  // checked, whether the listing shows its record before the file or
  // after: the check then meets the file as the repair is to leave it.
  void ResolveOwnRecord() {
    if (platform_.leftovers == nullptr) return;
    PathText record;
    if (platform_.leftovers->ResolveRecordOf(CurrentPath, options_.Remove,
                                             record) == Leftover::kCleared) {
      reporter_.NotExamined(record, NotExaminedReason::kRepairLeftoverCleared);
    }
  }

  // A record that this run's repair of the file could not remove.
  void NameRecordLeft() {
    if (platform_.leftovers == nullptr) return;
    PathText record;
    if (platform_.leftovers->RecordLeftOf(CurrentPath, record)) {
      reporter_.NotExamined(record, NotExaminedReason::kRepairLeftover);
    }
  }

  // One check of the file at CurrentPath, its report and its erase; true
  // when a layer was removed and the file is to be checked again.
  bool CheckLayer(bool& erased) {
    const Verdict verdict =
        CheckFile(platform_, CurrentPath, options_.Remove, options_.Delete);
    EndIfOutOfHandles();
    if (verdict.outcome == Outcome::kNoMemory) {
      EndWithRunError(platform_.system, reporter_, kRunErrorHeap);
    }
    // After an erase the file is gone by design: nothing to report.
    if (verdict.outcome == Outcome::kNotExamined && !erased) {
      reporter_.NotExamined(CurrentPath, verdict.reason);
    }
    if (!verdict.Infected()) return false;
    counters_.Infected = WrapAdd(counters_.Infected, 1);
    if (verdict.outcome == Outcome::kRemoved) {
      counters_.Cleaned = WrapAdd(counters_.Cleaned, 1);
    }
    reporter_.Detection(CurrentPath, verdict);
    // The host erases the checked file itself; DOS by name, after the line.
    if (verdict.erasure == Erasure::kByName) {
      WipeAndDelete(platform_, CurrentPath);
      EndIfOutOfHandles();
    }
    if (verdict.erasure == Erasure::kErased ||
        verdict.erasure == Erasure::kByName) {
      erased = true;
    }
    // A file the host has erased is gone: nothing is left to check.
    return verdict.outcome == Outcome::kRemoved &&
           verdict.erasure != Erasure::kErased;
  }

  // What an interrupted repair of the host left is counted like any file,
  // named beside the screen, and never checked as a program; the remove
  // switch clears it up where that is safe.
  bool IsRepairLeftover() {
    switch (LeftoverAt(options_.Remove)) {
      case Leftover::kNone:
        return false;
      case Leftover::kInUse:
        break;
      case Leftover::kKept:
        reporter_.NotExamined(CurrentPath, NotExaminedReason::kRepairLeftover);
        break;
      case Leftover::kCleared:
        reporter_.NotExamined(CurrentPath,
                              NotExaminedReason::kRepairLeftoverCleared);
        break;
    }
    return true;
  }

  Platform& platform_;
  DosFiles& files_;
  ConsoleIo& console_;
  Reporter& reporter_;
  const ScanOptions& options_;
  ScanCounters& counters_;
  const char separator_;
  const ShortText* only_;       // the one file walked, or null for every entry
  const EntryFilter* exclude_;  // what is left out, or null
  std::size_t root_bytes_ = 0;  // the root's part of every path

  PathText CurrentPath;        // the full path of the entry at hand
  std::size_t dir_chars_ = 0;  // the deepest level's directory path length
  SearchRec rec_;              // the deepest level's listing
  std::array<ParkedLevel, kMaxDepth> parked_{};
  std::size_t depth_ = 0;  // levels parked above the deepest
};

}  // namespace

bool ScanDirectory(Platform& platform, Reporter& reporter, const PathText& root,
                   const ScanOptions& options, ScanCounters& counters,
                   const ShortText* only, const EntryFilter* exclude) {
  Walker walker(platform, reporter, options, counters, only, exclude);
  return walker.Run(root);
}

}  // namespace velk
