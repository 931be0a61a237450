// The backup of a checked file before a repair or an erase changes it.
#include <sys/stat.h>

#include "host/posix/posix_backup.h"
#include "host/posix/posix_files.h"

namespace velk::posix {

bool PosixFiles::BackUp(OpenFile& file,
                        std::optional<std::span<const std::uint8_t>> original,
                        std::optional<std::span<const std::uint8_t>> image) {
  if (backup_ == nullptr) return true;
  struct stat st {};
  if (::fstat(file.fd.Get(), &st) != 0) return false;
  // A mode lifted by the check (its read-only state cleared) is the one
  // the file keeps.
  const mode_t mode =
      saved_modes_.Find({st.st_dev, st.st_ino}).value_or(st.st_mode);
  BackupAction action = BackupAction::kRepair;
  if (!image)
    action = backup_->Moves() ? BackupAction::kMove : BackupAction::kErase;
  return backup_->Before(file.fd.Get(), st, mode, file.dir_fd.Get(), file.name,
                         action, original, image);
}

}  // namespace velk::posix
