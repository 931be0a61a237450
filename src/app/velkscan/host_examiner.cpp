// The host's look inside containers.
#include "app/velkscan/host_examiner.h"

#include <sys/stat.h>

#include <string>

#include "core/platform/dos_types.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/dos_names.h"

namespace velk::containers {

void HostExaminer::Examine(const PathText& path, bool all_files,
                           MemberEvents& events) {
  // A file that cannot be opened now was reported by its own check, or
  // erased by it.
  const FileHandle handle = files_.Open(path, kOpenReadOnly);
  if (handle == kNoFile) {
    (void)files_.IoResult();
    return;
  }
  const int fd = files_.NativeDescriptor(handle);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
    FdSource source(fd, static_cast<std::uint64_t>(st.st_size));
    const std::string chain(path.Data(), path.ByteSize());
    ContainerScanner scanner(events, all_files, limits_, SharedArchiveLibrary(),
                             chains_);
    scanner.Scan(source, chain, BaseName(chain), 1);
  }
  files_.Close(handle);
  (void)files_.IoResult();
}

}  // namespace velk::containers
