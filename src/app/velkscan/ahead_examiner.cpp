// Containers examined ahead, replayed at the walk's turn.
#include "app/velkscan/ahead_examiner.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "core/platform/dos_types.h"

namespace velk::containers {

void AheadExaminer::Examine(const PathText& path, bool all_files,
                            MemberChangeAsked change, MemberEvents& events) {
  // A change is made at the walk's turn, on what the walk itself reads:
  // the pool is not started for such runs, and a record is never used.
  if (change.Any()) {
    in_order_.Examine(path, all_files, change, events);
    return;
  }
  std::optional<ExaminedAhead> record =
      ahead_.Take(std::string(path.Data(), path.ByteSize()));
  if (record && all_files == ahead_.AllFiles() &&
      StillExamined(path, record->st)) {
    Replay(*record, events, chains_);
    return;
  }
  in_order_.Examine(path, all_files, change, events);
}

bool AheadExaminer::StillExamined(const PathText& path,
                                  const struct stat& examined) {
  // The walk's check of the file has just opened it: the status its bytes
  // were read under is the file the walk checks, with no call to the
  // system. Otherwise the file is opened as the walk opens it.
  struct stat checked {};
  if (files_.LastCheckStatus(path, checked)) {
    return SameExaminedFile(examined, checked);
  }
  const FileHandle handle = files_.Open(path, kOpenReadOnly);
  if (handle == kNoFile) {
    (void)files_.IoResult();
    return false;
  }
  const int fd = files_.NativeDescriptor(handle);
  struct stat now {};
  const bool same =
      fd >= 0 && ::fstat(fd, &now) == 0 && SameExaminedFile(examined, now);
  files_.Close(handle);
  (void)files_.IoResult();
  return same;
}

namespace {

// The canonical path of `path` (relative to `directory`), as the walk
// enters a scan path; the host's root as the empty text.
std::optional<std::string> Canonical(const std::string& path,
                                     const std::string& directory) {
  const std::string joined =
      !path.empty() && path[0] == '/' ? path : directory + "/" + path;
  char* resolved = ::realpath(joined.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string canonical(resolved);
  std::free(resolved);
  if (canonical == "/") canonical.clear();
  return canonical;
}

}  // namespace

std::vector<AheadRoot> AheadRoots(const std::vector<std::string>& typed,
                                  const std::string& directory) {
  std::vector<AheadRoot> roots;
  for (const std::string& path : typed) {
    const auto canonical = Canonical(path, directory);
    struct stat st {};
    if (!canonical ||
        ::stat(canonical->empty() ? "/" : canonical->c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      roots.push_back({*canonical, false});
      continue;
    }
    // A file named as the scan path is walked from its directory; a link
    // named so is passed over.
    const std::size_t slash = path.find_last_of('/');
    const std::string name =
        slash == std::string::npos ? path : path.substr(slash + 1);
    const auto parent =
        Canonical(slash == std::string::npos ? "." : path.substr(0, slash + 1),
                  directory);
    if (parent && S_ISREG(st.st_mode) && !name.empty()) {
      roots.push_back({*parent + "/" + name, true});
    }
  }
  return roots;
}

}  // namespace velk::containers
