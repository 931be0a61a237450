// The modes files had before their read-only state was cleared, by
// (device, inode), so that setting the state again restores exactly that
// mode. They outlive the handles: a file's attributes are changed by
// name. Termination waits while one is out, so no file is left writable
// that its owner had read-only.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <utility>

namespace velk::posix {

class SavedModes {
 public:
  using Key = std::pair<dev_t, ino_t>;

  SavedModes() = default;
  ~SavedModes();  // forgets them all, giving their holds back
  SavedModes(const SavedModes&) = delete;
  SavedModes& operator=(const SavedModes&) = delete;

  // Keeps `mode` for `key`; the first mode saved for a file stays.
  void Save(Key key, mode_t mode);
  void Forget(Key key);
  [[nodiscard]] std::optional<mode_t> Find(Key key) const;
  // The name now leads to another inode: a mode kept moves along.
  void Move(Key from, Key to);

 private:
  std::map<Key, mode_t> modes_;
};

}  // namespace velk::posix
