// The repair transaction of the host file service: the file held as an
// image in memory, then committed all at once, provided it still holds
// what the check read; and the erase of a checked file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/platform/diagnostic_line.h"
#include "host/posix/posix_backup.h"
#include "host/posix/posix_files.h"
#include "host/posix/posix_files_detail.h"
#include "host/posix/posix_hold.h"
#include "host/posix/posix_leftovers.h"
#include "host/posix/posix_recovery.h"
#include "host/posix/posix_remove.h"
#include "host/posix/posix_repair.h"
#include "host/posix/posix_time.h"

namespace velk::posix {

using namespace files_detail;

namespace {

// The path of the entry `name` beside the file at `path`; false when it
// does not fit a path.
bool PathBeside(std::string_view path, const std::string& name,
                PathText& beside) {
  const std::size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos
                                   ? std::string_view()
                                   : path.substr(0, slash + 1);
  if (dir.size() + name.size() > kPathCapacity) return false;
  beside.Clear();
  beside.AppendBytes(std::span(dir.data(), dir.size()));
  beside.AppendBytes(std::span(name.data(), name.size()));
  return beside.ByteSize() == dir.size() + name.size();
}

}  // namespace

std::uint16_t PosixFiles::ReadImage(OpenFile& file,
                                    std::span<std::uint8_t> buffer) {
  if (file.position >= file.repair.image.size()) return 0;
  const std::size_t n =
      std::min(buffer.size(), file.repair.image.size() - file.position);
  std::copy_n(
      file.repair.image.begin() + static_cast<std::ptrdiff_t>(file.position), n,
      buffer.begin());
  file.position += n;
  return static_cast<std::uint16_t>(n);
}

bool PosixFiles::WriteImage(OpenFile& file,
                            std::span<const std::uint8_t> buffer) {
  // Bounds the image, whatever position a caller seeks to.
  if (file.position > kRepairImageLimit ||
      buffer.size() > kRepairImageLimit - file.position) {
    return false;
  }
  const std::size_t end = file.position + buffer.size();
  if (file.repair.image.size() < end) file.repair.image.resize(end, 0);
  std::copy(
      buffer.begin(), buffer.end(),
      file.repair.image.begin() + static_cast<std::ptrdiff_t>(file.position));
  file.position = end;
  return true;
}

// ---- the repair transaction ------------------------------------------------

StepResult PosixFiles::StartRepair(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr || file->WritesRefused()) return StepResult::kFailed;
  if (file->repair.repairing) return StepResult::kDone;
  if (const StepResult opened = OpenChecked(*file);
      opened != StepResult::kDone) {
    return opened;
  }
  // The status around the read: a file written meanwhile is looked at
  // again, and any change after it is seen by the commit.
  struct stat before {
  }, after{};
  if (::fstat(file->fd.Get(), &before) != 0) return StepResult::kFailed;
  std::optional<std::vector<std::uint8_t>> bytes =
      ReadWhole(file->fd.Get(), kRepairImageLimit);
  if (::fstat(file->fd.Get(), &after) != 0) return StepResult::kFailed;
  if (after.st_size != before.st_size ||
      after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
    return StepResult::kChanged;
  }
  if (!bytes) return StepResult::kFailed;
  file->repair.read_ctime = before.st_ctim;
  file->repair.original = *bytes;
  file->repair.image = std::move(*bytes);
  file->repair.repairing = true;
  return StepResult::kDone;
}

// Whether the file, as the repair found it, still holds every byte the
// check read, and ends where it did.
bool PosixFiles::StillAsSeen(const OpenFile& file,
                             std::span<const std::uint8_t> now) {
  if (now.size() != static_cast<std::size_t>(file.opened_size)) return false;
  return std::all_of(
      file.check.seen.begin(), file.check.seen.end(), [&](const SeenRead& r) {
        if (r.offset > now.size() || r.length > now.size() - r.offset)
          return false;
        if (r.reached_end && r.offset + r.length != now.size()) return false;
        const auto kept =
            std::span(file.check.seen_bytes).subspan(r.kept_at, r.length);
        return std::ranges::equal(now.subspan(r.offset, r.length), kept);
      });
}

// The handle goes on with `fd`: the replacement that now holds the name,
// or the file itself opened for writing.
void PosixFiles::UseReplacement(OpenFile& file, int fd) {
  struct stat after {};
  if (::fstat(fd, &after) != 0) after = {};
  const auto old_key = std::make_pair(file.device, file.inode);
  const auto new_key = std::make_pair(after.st_dev, after.st_ino);
  // The name is another inode now: a mode kept for it moves along.
  saved_modes_.Move(old_key, new_key);
  file.fd.Reset(fd);
  file.writable = true;
  file.device = after.st_dev;
  file.inode = after.st_ino;
  file.opened_size = after.st_size;
}

StepResult PosixFiles::FinishRepair(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr || !file->repair.repairing) return StepResult::kFailed;
  file->repair.repairing = false;
  const std::vector<std::uint8_t> original = std::move(file->repair.original);
  const std::vector<std::uint8_t> image = std::move(file->repair.image);
  file->repair.original.clear();
  file->repair.image.clear();
  if (!StillAsSeen(*file, original)) return StepResult::kChanged;
  if (image == original) return StepResult::kDone;

  RepairTarget target;
  target.fd = file->fd.Get();
  target.dir_fd = file->dir_fd.Get();
  target.name = file->name;
  target.original = original;
  target.image = image;
  if (file->stamp.has_value()) target.mtime = StampTime(*file);
  target.read_ctime = file->repair.read_ctime;
  target.mode = saved_modes_.Find({file->device, file->inode});
  target.may_lift = file->check.lift_deferred;
  if (!BackUp(*file, original, image)) return StepResult::kFailed;
  const RepairOutcome outcome = CommitRepair(target);
  if (backup_ != nullptr) backup_->After(outcome.result == StepResult::kDone);
  if (outcome.record_left) record_left_ = true;
  if (outcome.result == StepResult::kDone && outcome.replacement_fd >= 0) {
    UseReplacement(*file, outcome.replacement_fd);
    file->check.seen.clear();
    file->check.seen_bytes.clear();
  }
  return outcome.result;
}

// ---- the erase of a checked file ------------------------------------------

StepResult PosixFiles::EraseChecked(FileHandle handle) {
  const StepResult result = EraseCheckedNow(handle);
  if (backup_ != nullptr) backup_->After(result == StepResult::kDone);
  return result;
}

StepResult PosixFiles::EraseCheckedNow(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) {
    io_result_ = kErrInvalidHandle;
    return StepResult::kFailed;
  }
  if (file->WritesRefused()) {
    io_result_ = kErrAccessDenied;
    return StepResult::kFailed;
  }
  if (const StepResult opened = OpenChecked(*file);
      opened != StepResult::kDone) {
    return opened;
  }
  struct stat st {
  }, named{};
  if (::fstat(file->fd.Get(), &st) != 0) {
    FailIo(errno, HostOperation::kOther);
    return StepResult::kFailed;
  }
  // Only the name that leads to the checked file goes. A name that leads
  // to another file now is looked at again; one that leads nowhere is
  // left alone, unless the checked file has no name left at all.
  if (::fstatat(file->dir_fd.Get(), file->name.c_str(), &named,
                AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT && st.st_nlink == 0 ? StepResult::kDone
                                               : StepResult::kFailed;
  }
  if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    return StepResult::kChanged;
  }
  if (!BackUp(*file, std::nullopt, std::nullopt)) {
    io_result_ = kErrAccessDenied;
    return StepResult::kFailed;
  }
  // The name may lead elsewhere a moment later: the removal moves the
  // entry out of others' reach before it looks at it again, and unlinks
  // it only there.
  const TerminationHeld held;
  RemovalResult removed;
  if (GuardedCall(critical_, HostOperation::kWrite, [&] {
        removed = RemoveNameOf(file->dir_fd.Get(), file->name, st);
        errno = removed.error;
        return removed.removal == Removal::kFailed ? -1 : 0;
      }) != 0) {
    FailIo(errno, HostOperation::kWrite);
    return StepResult::kFailed;
  }
  switch (removed.removal) {
    case Removal::kRemoved:
      break;
    case Removal::kOther:
      if (!removed.kept_as.empty()) NoteKeptAside(*file, removed.kept_as);
      return StepResult::kChanged;
    case Removal::kGone: {
      // Taken away meanwhile: erased by another, or moved and left alone.
      struct stat now {};
      return ::fstat(file->fd.Get(), &now) == 0 && now.st_nlink == 0
                 ? StepResult::kDone
                 : StepResult::kFailed;
    }
    case Removal::kFailed:
      return StepResult::kFailed;
  }
  // The content goes with its last name: it is wiped through the checked
  // file once no name leads to it, never while another name (outside the
  // tree, perhaps, or the name it was moved to) still does.
  struct stat after {};
  if (::fstat(file->fd.Get(), &after) == 0 && after.st_nlink == 0) {
    const int rw =
        ReopenForWriting(file->fd.Get(), file->dir_fd.Get(), file->name);
    if (rw >= 0) {
      (void)::ftruncate(rw, 0);
      ::close(rw);
    }
  }
  return StepResult::kDone;
}

// Another file met under the name of one being erased, whose name was
// taken again before it could go back: it is kept beside, and said so.
void PosixFiles::NoteKeptAside(const OpenFile& file, const std::string& kept) {
  if (notes_ == nullptr) return;
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d",
                file.dir_fd.Get());
  char dir[kPathCapacity + 1] = {};
  const ssize_t n = ::readlink(proc_path, dir, kPathCapacity);
  std::string path =
      n > 0 ? std::string(dir, static_cast<std::size_t>(n)) : std::string();
  if (!path.empty() && path.back() != '/') path += '/';
  path += kept;
  WriteDiagnostic(*notes_,
                  PathText::FromBytes(std::span(path.data(), path.size())),
                  "found under the name of a file being erased, kept here");
}

Leftover PosixFiles::ResolveLeftover(const PathText& path, bool remove) {
  const std::string_view text = View(path);
  const std::size_t slash = text.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (!name.starts_with(kLeftoverPrefix)) return Leftover::kNone;
  Parent parent;
  ResolveParent(text, parent);
  if (parent.error != 0) return Leftover::kNone;
  // An erase's own directory, at work: never walked into.
  if (IsRemovalPlace(parent.name) &&
      RemovalPlaceInUse(parent.fd, parent.name)) {
    return Leftover::kInUse;
  }
  return ResolveLeftoverAt(parent.fd, parent.name, remove);
}

Leftover PosixFiles::ResolveRecordOf(const PathText& path, bool remove,
                                     PathText& record) {
  if (!remove) return Leftover::kNone;
  const std::string_view text = View(path);
  Parent parent;
  ResolveParent(text, parent);
  if (parent.error != 0) return Leftover::kNone;
  const std::string name = RecordName(parent.name);
  struct stat st {};
  if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !PathBeside(text, name, record)) {
    return Leftover::kNone;
  }
  return ResolveRecord(parent.fd, name, true);
}

bool PosixFiles::RecordLeftOf(const PathText& path, PathText& record) {
  if (!record_left_) return false;
  record_left_ = false;
  const std::string_view text = View(path);
  Parent parent;
  ResolveParent(text, parent);
  if (parent.error != 0) return false;
  const std::string name = RecordName(parent.name);
  // A later repair of the file may have cleared it up meanwhile.
  struct stat st {};
  return ::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         PathBeside(text, name, record);
}

}  // namespace velk::posix
