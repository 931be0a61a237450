// Containers examined ahead, replayed at the walk's turn.
#include "app/velkscan/ahead_examiner.h"

#include <sys/stat.h>

#include <string_view>

#include "core/platform/dos_types.h"

namespace velk::containers {

void AheadExaminer::Examine(const PathText& path, bool all_files,
                            MemberEvents& events) {
  std::optional<ExaminedAhead> record =
      ahead_.Take(std::string(path.Data(), path.ByteSize()));
  if (record && all_files == ahead_.AllFiles() &&
      StillExamined(path, record->st)) {
    Replay(*record, events, chains_);
    return;
  }
  in_order_.Examine(path, all_files, events);
}

bool AheadExaminer::StillExamined(const PathText& path,
                                  const struct stat& examined) {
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

// `path` whole and on the text alone: "/" between parts, none empty, "."
// and ".." resolved; the host's root as the empty text.
std::string WholePath(const std::string& path, const std::string& directory) {
  const std::string joined =
      !path.empty() && path[0] == '/' ? path : directory + "/" + path;
  std::vector<std::string_view> parts;
  const std::string_view all(joined);
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t end = all.find('/', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view part = all.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string whole;
  for (const std::string_view part : parts) {
    whole += '/';
    whole += part;
  }
  return whole;
}

}  // namespace

std::vector<AheadRoot> AheadRoots(const std::vector<std::string>& typed,
                                  const std::string& directory) {
  std::vector<AheadRoot> roots;
  for (const std::string& path : typed) {
    const std::string whole = WholePath(path, directory);
    struct stat st {};
    if (::stat(whole.empty() ? "/" : whole.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      roots.push_back({whole, false});
    } else if (S_ISREG(st.st_mode)) {
      roots.push_back({whole, true});
    }
  }
  return roots;
}

}  // namespace velk::containers
