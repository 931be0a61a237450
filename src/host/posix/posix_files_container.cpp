// What the rewrite of a container needs of a checked file: its place and
// its backup.
#include "host/posix/posix_backup.h"
#include "host/posix/posix_files.h"

namespace velk::posix {

bool PosixFiles::CheckedPlace(FileHandle handle, int& fd, int& dir_fd,
                              std::string& name) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr || file->WritesRefused()) return false;
  if (OpenChecked(*file) != StepResult::kDone) return false;
  if (!file->fd.Valid() || !file->dir_fd.Valid()) return false;
  fd = file->fd.Get();
  dir_fd = file->dir_fd.Get();
  name = file->name;
  return true;
}

bool PosixFiles::BackUpRewrite(FileHandle handle,
                               std::span<const std::uint8_t> image) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return false;
  return BackUp(*file, std::nullopt, image);
}

void PosixFiles::AfterRewrite(bool done) {
  if (backup_ != nullptr) backup_->After(done);
}

}  // namespace velk::posix
