// The directory walk: depth first, in listing order, one level per
// directory, held on an explicit stack so that no tree can exhaust the
// machine stack. Each level owns its listing and the length of its
// directory path within the one path buffer that names the entry at hand.
#include "scan/directory_walk.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/check_file.h"
#include "engine/variants.h"
#include "guards/run_error.h"
#include "scan/candidate.h"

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

// Additions of the 32-bit run totals wrap, as the DOS program's do.
std::int32_t WrapAdd(std::int32_t total, std::int32_t amount) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                   static_cast<std::uint32_t>(amount));
}

bool IsDotEntry(const ShortText& name) { return name == "." || name == ".."; }

// What a level above the deepest keeps of its listing while a
// subdirectory is walked. Its entry name is the last component of the
// shared path buffer, so it is not stored twice.
struct ParkedLevel {
  std::uint8_t attribute = 0;
  std::int32_t size = 0;
  PackedTime time;
  std::uint32_t listing = 0;
  std::size_t pathChars = 0;  // length of the level's directory path
};

class Walker {
 public:
  Walker(Platform& platform, Reporter& reporter, const ScanOptions& options,
         ScanCounters& counters)
      : platform_(platform),
        files_(platform.files),
        console_(platform.console),
        reporter_(reporter),
        options_(options),
        counters_(counters),
        separator_(platform.files.Rules().separator) {}

  void Run(const PathText& root) {
    path_ = root;
    dirChars_ = path_.Length();
    bool more = StartListing();
    for (;;) {
      if (!more) {
        EndLevel();
        if (depth_ == 0) return;
        ResumeParent();
      } else if (HandleEntry()) {
        more = StartListing();  // the subdirectory is now the deepest level
        continue;
      }
      files_.FindNext(rec_);
      more = files_.DosError() == 0;
      EndIfOutOfHandles();
      if (console_.KeyWaiting()) {
        StopAll();
        return;
      }
    }
  }

 private:
  bool StartListing() {
    rec_ = SearchRec{};
    files_.FindFirst(PathText(kPattern), kWalkMask, rec_);
    const bool found = files_.DosError() == 0;
    EndIfOutOfHandles();
    return found;
  }

  // With no handle left no directory could be entered and no file opened,
  // and the totals would look like those of a complete scan.
  void EndIfOutOfHandles() {
    if (!files_.OutOfHandles()) return;
    reporter_.OutOfHandles(files_.GetCurrentDirectory(0));
    platform_.system.Exit(kExitOutOfHandles);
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
    const ParkedLevel& parent = parked_[--depth_];
    path_.Truncate(dirChars_);  // the subdirectory's own path
    rec_ = SearchRec{};
    rec_.attribute = parent.attribute;
    rec_.size = parent.size;
    rec_.time = parent.time;
    rec_.listing = parent.listing;
    rec_.name = ShortText(path_.Mid(parent.pathChars + 1, path_.Length()));
    dirChars_ = parent.pathChars;
    path_.Truncate(dirChars_);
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
    if (IsDotEntry(rec_.name)) return false;
    if ((rec_.attribute & kAttrDirectory) != 0) return EnterDirectory();
    if (SetEntryPath()) CheckEntry();
    return false;
  }

  // The entry's full path: directory path, separator, name. False when it
  // would not fit: a cut path would name another entry.
  bool SetEntryPath() {
    path_.Truncate(dirChars_);
    path_.AppendByte(separator_);
    path_.Append(rec_.name);
    if (path_.Length() == dirChars_ + 1 + rec_.name.Length()) return true;
    path_.Truncate(dirChars_);
    return false;
  }

  // A subdirectory that cannot be made current (too long, gone, a link or
  // a directory already on the walk path on the host) is not walked:
  // listing the unchanged directory under its name would walk the parent
  // again. It is passed over without a message.
  bool EnterDirectory() {
    if (depth_ >= parked_.size() || !SetEntryPath()) return false;
    (void)files_.IoResult();  // so that the result read next is the change's
    files_.ChangeDirectory(path_);
    if (files_.IoResult() != 0) {
      EndIfOutOfHandles();
      path_.Truncate(dirChars_);
      return false;
    }
    parked_[depth_++] = ParkedLevel{rec_.attribute, rec_.size, rec_.time,
                                    rec_.listing, dirChars_};
    dirChars_ = path_.Length();
    return true;
  }

  // Counts and shows the file, then checks it while each check removes a
  // layer, so that a file infected several times is cleaned layer by
  // layer.
  void CheckEntry() {
    reporter_.Progress(path_);
    counters_.FilesChecked = WrapAdd(counters_.FilesChecked, 1);
    counters_.BytesScanned += rec_.size + rec_.sizeBeyondCap;
    if (!IsCandidate(rec_.name, rec_.size, options_.AllFiles)) return;
    for (int layer = 0; layer < kMaxLayers; ++layer) {
      const Verdict verdict = CheckFile(platform_, path_, options_.Remove);
      EndIfOutOfHandles();
      if (verdict.outcome == Outcome::kNoMemory) {
        EndWithRunError(platform_.system, reporter_, kRunErrorHeap);
      }
      if (!verdict.Infected()) return;
      counters_.Infected = WrapAdd(counters_.Infected, 1);
      if (verdict.outcome == Outcome::kRemoved) {
        counters_.Cleaned = WrapAdd(counters_.Cleaned, 1);
      }
      reporter_.Detection(path_, verdict);
      if (options_.Delete) {
        WipeAndDelete(platform_, path_);
        EndIfOutOfHandles();
      }
      if (verdict.outcome != Outcome::kRemoved) return;
    }
  }

  Platform& platform_;
  DosFiles& files_;
  ConsoleIo& console_;
  Reporter& reporter_;
  const ScanOptions& options_;
  ScanCounters& counters_;
  const char separator_;

  PathText path_;             // the full path of the entry at hand
  std::size_t dirChars_ = 0;  // the deepest level's directory path length
  SearchRec rec_;             // the deepest level's listing
  std::array<ParkedLevel, kMaxDepth> parked_{};
  std::size_t depth_ = 0;  // levels parked above the deepest
};

}  // namespace

void ScanDirectory(Platform& platform, Reporter& reporter, const PathText& root,
                   const ScanOptions& options, ScanCounters& counters) {
  Walker walker(platform, reporter, options, counters);
  walker.Run(root);
}

}  // namespace velk
