// Entries of a walk that the user left out (the host's --exclude and
// --one-file-system): the walk asks before it counts an entry or enters a
// directory. None on DOS.
#pragma once

#include <span>

namespace velk {

class EntryFilter {
 public:
  // `root`: the walk's root as it names its entries (the host's "/" as
  // the empty text); `below_root`: the entry's path below it, its parts
  // joined by the platform's separator ("GAMES/DOOM.EXE"), its last part
  // the entry's name; `directory`: whether the entry is one.
  [[nodiscard]] virtual bool Excluded(std::span<const char> root,
                                      std::span<const char> below_root,
                                      bool directory) const = 0;

 protected:
  ~EntryFilter() = default;
};

}  // namespace velk
