// What a run did not do, on standard error.
#include "app/velkscan/run_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "core/platform/diagnostic_line.h"

namespace velk::posix {
namespace {

// The extensions of archives and disk images a user keeps programs in.
// Told by name alone: without --archives the walk reads no file that is
// not a candidate, and a name costs nothing to look at.
constexpr std::array<std::string_view, 14> kContainerExtensions = {
    "ZIP", "ARJ", "LZH", "ARC", "ZOO", "IMG", "IMA",
    "DSK", "ISO", "7Z",  "RAR", "CAB", "TAR", "GZ"};
constexpr std::size_t kLongest = 3;
static_assert([] {
  for (const std::string_view known : kContainerExtensions) {
    if (known.size() > kLongest) return false;
  }
  return true;
}());

constexpr char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Up to kLongest letters, upper case, in one number (a letter a byte;
// none is NUL in a name, so lengths are told apart too).
constexpr std::uint32_t Packed(std::string_view letters) {
  std::uint32_t key = 0;
  for (const char c : letters) {
    key = (key << 8) | static_cast<unsigned char>(Upper(c));
  }
  return key;
}

// One of kContainerExtensions, packed: a switch the compiler turns into
// a few comparisons, where a loop over the list took one a name each.
constexpr bool IsContainerKey(std::uint32_t key) {
  switch (key) {
    case Packed("ZIP"):
    case Packed("ARJ"):
    case Packed("LZH"):
    case Packed("ARC"):
    case Packed("ZOO"):
    case Packed("IMG"):
    case Packed("IMA"):
    case Packed("DSK"):
    case Packed("ISO"):
    case Packed("7Z"):
    case Packed("RAR"):
    case Packed("CAB"):
    case Packed("TAR"):
    case Packed("GZ"):
      return true;
    default:
      return false;
  }
}
static_assert([] {
  for (const std::string_view known : kContainerExtensions) {
    if (!IsContainerKey(Packed(known))) return false;
  }
  return true;
}());

const char* ReasonOfError(int error) {
  switch (error) {
    case ENOENT:
      return "no such directory";
    case ENOTDIR:
      return "not a directory";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENAMETOOLONG:
      return "path too long";
    case ELOOP:
      return "too many levels of symbolic links";
    default:
      return "cannot be entered";
  }
}

}  // namespace

bool HasContainerExtension(std::string_view path) {
  // Called for every file checked: the extension is found from the end of
  // the name, no further back than the longest known one.
  std::size_t dot = path.size();
  for (std::size_t back = 1; back <= kLongest + 1 && back <= path.size();
       ++back) {
    const char c = path[path.size() - back];
    if (c == '/') return false;
    if (c == '.') {
      dot = path.size() - back;
      break;
    }
  }
  // No dot, or one that starts the name (a hidden file, no extension).
  if (dot == path.size() || dot == 0 || path[dot - 1] == '/') return false;
  const std::string_view extension = path.substr(dot + 1);
  if (extension.empty()) return false;
  return IsContainerKey(Packed(extension));
}

const char* UnenterableReason(std::string_view path) {
  if (path.empty()) return ReasonOfError(ENOENT);
  const std::string text(path);
  struct stat own {};
  if (::lstat(text.c_str(), &own) != 0) return ReasonOfError(errno);
  struct stat target {};
  const bool link = S_ISLNK(own.st_mode);
  if (link && ::stat(text.c_str(), &target) != 0) return ReasonOfError(errno);
  const struct stat& st = link ? target : own;
  // A link to a directory is entered; one to a file is not followed.
  if (!S_ISDIR(st.st_mode)) {
    return link ? "symbolic link, not followed" : ReasonOfError(ENOTDIR);
  }
  const int fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ReasonOfError(errno);
  ::close(fd);
  if (::access(text.c_str(), X_OK) != 0) return ReasonOfError(errno);
  return ReasonOfError(0);
}

void RunNotes::BadPath(const PathText& root) {
  shown_.BadPath(root);
  const std::span<const char> bytes = root.Bytes();
  WriteDiagnostic(
      diagnostics_, root,
      UnenterableReason(std::string_view(bytes.data(), bytes.size())));
}

void RunNotes::Progress(const PathText& path) {
  shown_.Progress(path);
  if (archives_opened_) return;
  const std::span<const char> bytes = path.Bytes();
  if (HasContainerExtension(std::string_view(bytes.data(), bytes.size()))) {
    ++not_opened_;
  }
}

void RunNotes::ScanEnds(const ScanCounters& counters) {
  shown_.ScanEnds(counters);
  ended_ = true;
}

void RunNotes::Close() {
  if (!ended_ || archives_opened_ || not_opened_ == 0) return;
  ended_ = false;
  std::string line = "velkscan: " + std::to_string(not_opened_);
  line += not_opened_ == 1
              ? " archive or disk image not opened; --archives looks inside it"
              : " archives and disk images not opened; --archives looks "
                "inside them";
  diagnostics_.WriteLine(std::span<const char>(line.data(), line.size()));
}

}  // namespace velk::posix
