// What a later run does with the names that a killed repair left: a
// temporary copy is removed when it is provably a stale copy of its file;
// a recovery record lets the repair it describes be completed.
#pragma once

#include <string>

#include "core/platform/platform.h"

namespace velk::posix {

// The entry `name` of `dir_fd`: kNone when no repair makes such a name.
// With `remove`, a stale copy goes and an unfinished repair is completed.
[[nodiscard]] Leftover ResolveLeftoverAt(int dir_fd, const std::string& name,
                                         bool remove);

// The record named `record` in `dir_fd`. It is acted on only when this
// program provably wrote it for the file it names: a record that another
// user could have written, or that does not fit its file, is kept.
[[nodiscard]] Leftover ResolveRecord(int dir_fd, const std::string& record,
                                     bool remove);

}  // namespace velk::posix
