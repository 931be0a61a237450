// The host's look inside containers.
#include "app/velkscan/host_examiner.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/platform/dos_types.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/deferred_events.h"
#include "host/containers/dos_names.h"
#include "host/containers/writable_source.h"
#include "host/posix/posix_backup.h"
#include "host/posix/posix_container_swap.h"
#include "host/posix/posix_repair.h"

namespace velk::containers {
namespace {

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the file `fd` still has the status `st` it had at the check.
bool Unchanged(int fd, const struct stat& st) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && SameStatus(now, st);
}

MemberNote NoteOf(StepResult result) {
  return result == StepResult::kChanged ? MemberNote::kChanged
                                        : MemberNote::kWriteFailed;
}

// The bytes of a file, mapped for reading while the mapping lives.
class Mapped {
 public:
  Mapped(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (at != MAP_FAILED) at_ = at;
  }
  ~Mapped() {
    if (at_ != nullptr) ::munmap(at_, size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  [[nodiscard]] bool Valid() const { return at_ != nullptr; }
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const {
    return {static_cast<const std::uint8_t*>(at_), size_};
  }

 private:
  void* at_ = nullptr;
  std::size_t size_;
};

}  // namespace

void HostExaminer::Examine(const PathText& path, bool all_files,
                           MemberChangeAsked change, MemberEvents& events) {
  // A file that cannot be opened now was reported by its own check, or
  // erased by it.
  const FileHandle handle = files_.Open(path, kOpenReadOnly);
  if (handle == kNoFile) {
    (void)files_.IoResult();
    return;
  }
  const int fd = files_.NativeDescriptor(handle);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
    const std::string chain(path.Data(), path.ByteSize());
    if (change.Any()) {
      ExamineToChange(handle, fd, st, chain, all_files, change, events);
    } else {
      FdSource source(fd, static_cast<std::uint64_t>(st.st_size));
      ContainerScanner scanner(events, all_files, limits_,
                               SharedArchiveLibrary(), chains_);
      scanner.Scan(source, chain, BaseName(chain), 1);
    }
  }
  files_.Close(handle);
  (void)files_.IoResult();
}

// The look with the infected members held, the rewrite of the file, then
// the events with what became of each member.
void HostExaminer::ExamineToChange(FileHandle handle, int fd,
                                   const struct stat& st,
                                   const std::string& chain, bool all_files,
                                   MemberChangeAsked change,
                                   MemberEvents& events) {
  DeferredEvents deferred;
  std::vector<FoundMember> found;
  {
    FdSource source(fd, static_cast<std::uint64_t>(st.st_size));
    ContainerScanner scanner(deferred, all_files, limits_,
                             SharedArchiveLibrary(), deferred.Chains());
    scanner.CollectInto(&found);
    scanner.Scan(source, chain, BaseName(chain), 1);
  }
  ContainerRewrite rewrite(found, change, limits_);
  Commit commit;
  if (rewrite.Kind() != RewriteKind::kNothing) {
    commit = Rewrite(handle, st, rewrite);
  }
  deferred.Replay(events, chains_,
                  rewrite.Verdicts(commit.committed, commit.failure));
}

// The archive held in memory, rewritten, written into the copy and
// backed up.
std::optional<MemberNote> HostExaminer::WriteZipCopy(
    FileHandle handle, const struct stat& st, ContainerRewrite& rewrite,
    posix::ContainerPlace& place, const posix::NewFile& copy) {
  const std::optional<std::vector<std::uint8_t>> bytes =
      posix::ReadWhole(place.fd, static_cast<std::size_t>(st.st_size));
  if (!bytes || !Unchanged(place.fd, st)) return MemberNote::kChanged;
  place.checked_sha256 = posix::Sha256Hex(*bytes);
  std::vector<std::uint8_t> archive;
  if (!rewrite.RewriteZip(*bytes, archive)) return MemberNote::kNone;
  if (!posix::WriteAllAt(copy.fd, archive, 0) ||
      !files_.BackUpRewrite(handle, archive)) {
    return MemberNote::kWriteFailed;
  }
  return std::nullopt;
}

// The image copied whole, changed on the copy, and backed up.
std::optional<MemberNote> HostExaminer::WriteFatCopy(
    FileHandle handle, const struct stat& st, ContainerRewrite& rewrite,
    posix::ContainerPlace& place, const posix::NewFile& copy) {
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!posix::CopyContainer(place, copy, place.checked_sha256) ||
      !Unchanged(place.fd, st)) {
    return MemberNote::kChanged;
  }
  FdWritable image(copy.fd, size);
  if (!rewrite.EditFat(image)) return MemberNote::kNone;
  const Mapped mapped(copy.fd, size);
  if (!mapped.Valid() || !files_.BackUpRewrite(handle, mapped.Bytes())) {
    return MemberNote::kWriteFailed;
  }
  return std::nullopt;
}

HostExaminer::Commit HostExaminer::Rewrite(FileHandle handle,
                                           const struct stat& st,
                                           ContainerRewrite& rewrite) {
  Commit commit;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRewrittenBytes) {
    rewrite.Refuse(MemberNote::kTooLarge, true);
    return commit;
  }
  // The new container would take the name, the other names keep the old.
  if (st.st_nlink > 1) {
    rewrite.Refuse(MemberNote::kHardLinked, true);
    return commit;
  }
  posix::ContainerPlace place;
  if (!files_.CheckedPlace(handle, place.fd, place.dir_fd, place.name)) {
    commit.failure = MemberNote::kWriteFailed;
    return commit;
  }
  place.checked = st;
  posix::NewFile copy = posix::StartContainerCopy(place);
  if (copy.fd < 0) {
    commit.failure = MemberNote::kWriteFailed;
    return commit;
  }
  // The copy made, or why not (kNone: no change could be made, each
  // member says why).
  const std::optional<MemberNote> unmade =
      rewrite.Kind() == RewriteKind::kZip
          ? WriteZipCopy(handle, st, rewrite, place, copy)
          : WriteFatCopy(handle, st, rewrite, place, copy);
  if (unmade) {
    posix::Discard(copy, place.dir_fd);
    commit.failure = *unmade;
    return commit;
  }
  const StepResult swapped = posix::SwapContainer(place, copy);
  files_.AfterRewrite(swapped == StepResult::kDone);
  commit.committed = swapped == StepResult::kDone;
  if (!commit.committed) commit.failure = NoteOf(swapped);
  return commit;
}

}  // namespace velk::containers
