// Entries of a walk that the user left out (the host's --exclude): the
// walk asks before it counts an entry or enters a directory. None on DOS.
#pragma once

#include <span>

namespace velk {

class EntryFilter {
 public:
  // `below_root`: the entry's path below the scan root, its parts joined
  // by the platform's separator ("GAMES/DOOM.EXE"); its last part is the
  // entry's name. `directory`: whether the entry is one.
  [[nodiscard]] virtual bool Excluded(std::span<const char> below_root,
                                      bool directory) const = 0;

 protected:
  ~EntryFilter() = default;
};

}  // namespace velk
