// The repair transaction of the host file service: the file held as an
// image in memory, then committed all at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/posix/posix_files.h"
#include "platform/posix/posix_files_detail.h"
#include "platform/posix/posix_repair.h"
#include "platform/posix/posix_time.h"

namespace velk::posix {

using namespace files_detail;

// While a repair is open, reads come from the image and move only `position`, not the descriptor's
// offset. With a 10-byte image, position 8 and a 4-byte buffer, 2 bytes are copied and position
// becomes 10.
std::uint16_t PosixFiles::ReadImage(OpenFile& file,
                                    std::span<std::uint8_t> buffer) {
  // A seek may have left the position past the end; returning here also keeps the subtraction
  // below from wrapping.
  if (file.position >= file.image.size()) return 0;
  const std::size_t n =
      std::min(buffer.size(), file.image.size() - file.position);
  std::copy_n(file.image.begin() + static_cast<std::ptrdiff_t>(file.position),
              n, buffer.begin());
  file.position += n;
  return static_cast<std::uint16_t>(n);
}

bool PosixFiles::WriteImage(OpenFile& file,
                            std::span<const std::uint8_t> buffer) {
  // Bounds the image, whatever position a caller seeks to.
  if (file.position > kRepairImageLimit ||
      buffer.size() > kRepairImageLimit - file.position) {
    // Refused whole: image and position are still as they were. The position is tested first so
    // that the subtraction cannot wrap.
    return false;
  }
  const std::size_t end = file.position + buffer.size();
  // The image grows but never shrinks, and a gap reads as zeros: 3 bytes written at 12 into a
  // 10-byte image make it 15 long, with bytes 10 and 11 zero.
  if (file.image.size() < end) file.image.resize(end, 0);
  std::copy(buffer.begin(), buffer.end(),
            file.image.begin() + static_cast<std::ptrdiff_t>(file.position));
  file.position = end;
  return true;
}

// ---- the repair transaction ------------------------------------------------

bool PosixFiles::StartRepair(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return false;
  // A repeated start keeps the image and the edits already made in it.
  if (file->repairing) return true;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kRepairImageLimit) {
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  bool failed = false;
  const int fd = file->fd;
  off_t offset = 0;
  const std::size_t got = MoveAll(
      std::span<std::uint8_t>(bytes),
      [fd, &offset](std::uint8_t* p, std::size_t n) {
        // Reading at an explicit offset leaves the descriptor's own offset alone, so the lseek
        // below still finds the caller's position.
        const ssize_t r = ::pread(fd, p, n, offset);
        if (r > 0) offset += r;
        return r;
      },
      failed);
  // A file that shrank after the fstat yields too few bytes and is refused.
  if (failed || got != bytes.size()) return false;
  const off_t here = ::lseek(file->fd, 0, SEEK_CUR);
  file->original = bytes;
  file->image = std::move(bytes);
  file->position = here < 0 ? 0 : static_cast<std::size_t>(here);
  file->repairing = true;
  return true;
}

bool PosixFiles::FinishRepair(FileHandle handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr || !file->repairing) return false;
  // The transaction ends here whatever follows; a failed commit drops the image too.
  file->repairing = false;
  const std::vector<std::uint8_t> original = std::move(file->original);
  const std::vector<std::uint8_t> image = std::move(file->image);
  file->original.clear();
  file->image.clear();
  const auto position = static_cast<off_t>(file->position);
  if (image == original) {
    (void)::lseek(file->fd, position, SEEK_SET);
    return true;
  }
  RepairTarget target;
  target.fd = file->fd;
  target.dir_fd = file->dir_fd;
  target.name = file->name;
  target.original = original;
  target.image = image;
  // SetTimeStamp only records the stamp during a repair, so it reaches the file through the
  // commit.
  if (file->stamp.has_value()) target.mtime = StampTime(*file);
  struct stat before {};
  // Taken before the commit, while the descriptor still refers to the old inode.
  const bool known = ::fstat(file->fd, &before) == 0;
  const RepairOutcome outcome = CommitRepair(target);
  if (!outcome.done) return false;
  if (outcome.replacement_fd >= 0) {
    ::close(file->fd);
    file->fd = outcome.replacement_fd;
    file->access = kOpenReadWrite;
    // The name is another inode now: a mode kept for it moves along.
    struct stat after {};
    if (known && ::fstat(file->fd, &after) == 0) {
      const auto old_key = std::make_pair(before.st_dev, before.st_ino);
      if (auto it = saved_modes_.find(old_key); it != saved_modes_.end()) {
        saved_modes_[{after.st_dev, after.st_ino}] = it->second;
        // Erased because the system may give a freed inode number to an unrelated file, which
        // ChangeMode would then match to this mode.
        saved_modes_.erase(old_key);
      }
    }
  }
  (void)::lseek(file->fd, position, SEEK_SET);
  return true;
}

}  // namespace velk::posix
