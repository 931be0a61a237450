/*
 * Ties one termination hold to each map entry: an insert that succeeds takes it, an erase that
 * succeeds returns it.
 */
#include "host/posix/posix_saved_modes.h"

#include "host/posix/posix_hold.h"

namespace velk::posix {

SavedModes::~SavedModes() {
  while (!modes_.empty()) Forget(modes_.begin()->first);
}

void SavedModes::Save(Key key, mode_t mode) {
  if (!modes_.emplace(key, mode).second) return;
  HoldTermination();
}

void SavedModes::Forget(Key key) {
  if (modes_.erase(key) == 0) return;
  ReleaseTermination();
}

std::optional<mode_t> SavedModes::Find(Key key) const {
  const auto it = modes_.find(key);
  if (it == modes_.end()) return std::nullopt;
  return it->second;
}

void SavedModes::Move(Key from, Key to) {
  if (from == to) return;
  const std::optional<mode_t> mode = Find(from);
  if (!mode) return;
  // If `to` already has a mode, Save keeps that one and the moved mode is dropped.
  Forget(from);
  Save(to, *mode);
}

}  // namespace velk::posix
