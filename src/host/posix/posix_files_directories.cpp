// Listings, the current directory, path expansion and free space of the
// host file service.
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/posix/posix_files.h"
#include "host/posix/posix_files_detail.h"

namespace velk::posix {

using namespace files_detail;

// ---- listings ---------------------------------------------------------------

void PosixFiles::FindFirst(const PathText& pattern, std::uint8_t mask,
                           SearchRec& rec) {
  listings_.Close(rec);
  Parent parent;
  ResolveParent(View(pattern), parent);
  if (parent.error != 0) {
    dos_error_ = HostError(parent.error, HostOperation::kDirectory);
    return;
  }
  if (HasWildcard(parent.name)) {
    walk_started_ = true;
    if (!read_ahead_ && read_ahead_config_.threads > 1) {
      ReadAheadConfig config = read_ahead_config_;
      config.prelist = shard_.Whole();
      read_ahead_ = std::make_unique<ReadAhead>(config);
      listings_.UseReadAhead(read_ahead_.get());
    }
    // The walk lists the current directory, every name.
    const bool walk_listing = !parent.owned && parent.fd == directory_.Fd() &&
                              (parent.name == "*.*" || parent.name == "*");
    const bool files = !walk_listing || shard_.KeepsFilesOf(directory_.Path());
    // A listing the read-ahead made before the walk came here, when it
    // is of this very directory; else the walk lists it now.
    int result = ListingTable::kNotAhead;
    dev_t dev = 0;
    ino_t ino = 0;
    if (walk_listing && files && read_ahead_ && directory_.Identity(dev, ino)) {
      result = listings_.StartAhead(dev, ino, mask, rec);
    }
    if (result == ListingTable::kNotAhead) {
      std::optional<ListingTable::Identity> known;
      if (!parent.owned && parent.fd == directory_.Fd() &&
          directory_.Identity(dev, ino)) {
        known = ListingTable::Identity{dev, ino};
      }
      result = listings_.Start(parent.fd, parent.name, mask, rec, files, known);
    }
    if (shard_.Prunes() && rec.listing != 0) {
      // A number is used again once its listing ended: set each time.
      if (pruned_listings_.size() < rec.listing) {
        pruned_listings_.resize(rec.listing);
      }
      pruned_listings_[rec.listing - 1] =
          walk_listing ? directory_.Path() : std::string();
    }
    dos_error_ = ListingResult(PastOtherSubtrees(result, rec));
    return;
  }
  // One name: the existence test. It sees hidden entries and directories,
  // and counts a link as taken under the full mask.
  SearchRec found = rec;
  if (!DescribeEntry(parent.fd, parent.name.c_str(), mask == kExistenceMask,
                     found)) {
    dos_error_ = kErrFileNotFound;
    return;
  }
  constexpr std::uint8_t kMasked = kAttrHidden | kAttrSystem | kAttrDirectory;
  if ((found.attribute & kMasked & ~mask) != 0) {
    dos_error_ = kErrFileNotFound;
    return;
  }
  rec = found;
  dos_error_ = 0;
}

void PosixFiles::FindNext(SearchRec& rec) {
  dos_error_ = ListingResult(PastOtherSubtrees(listings_.Next(rec), rec));
}

int PosixFiles::PastOtherSubtrees(int result, SearchRec& rec) {
  if (rec.listing == 0 || rec.listing > pruned_listings_.size()) {
    return result;
  }
  const std::string& directory = pruned_listings_[rec.listing - 1];
  if (directory.empty()) return result;
  std::string path;
  while (result == 0 && (rec.attribute & kAttrDirectory) != 0 && !rec.link &&
         !rec.vanished) {
    const std::span<const char> name = rec.name.Bytes();
    path.assign(directory == "/" ? "" : directory);
    path.push_back('/');
    path.append(name.data(), name.size());
    if (shard_.Enters(path)) break;
    result = listings_.Next(rec);
  }
  return result;
}

std::uint16_t PosixFiles::ListingResult(int result) {
  if (result == 0) return 0;
  if (result == ListingTable::kEnd) return kErrNoMoreFiles;
  return HostError(result, HostOperation::kDirectory);
}

void PosixFiles::FindClose(SearchRec& rec) {
  if (rec.listing != 0 && rec.listing <= pruned_listings_.size()) {
    pruned_listings_[rec.listing - 1].clear();
  }
  listings_.Close(rec);
}

// ---- directories --------------------------------------------------------

PathText PosixFiles::GetCurrentDirectory(std::uint8_t) {
  return PathText::FromBytes(directory_.Path());
}

void PosixFiles::ChangeDirectory(const PathText& path) {
  // With no listing open, a change to a path that is no step of the walk
  // is the user's (the way back to the start directory after a walk):
  // the next scan path may lead through links as the first one may.
  const std::string_view text = View(path);
  if (walk_started_ && text != ".." && !listings_.AnyOpen() &&
      !directory_.IsWalkStep(text)) {
    walk_started_ = false;
  }
  const int error = directory_.Change(text, walk_started_);
  if (error == 0) return;
  // The directory is not current: access denied when it may not be
  // searched, so that the walk can name it; path not found for every other
  // cause (gone, a link, already on the walk path, too long).
  (void)HostError(error, HostOperation::kDirectory);
  io_result_ =
      error == EACCES || error == EPERM ? kErrAccessDenied : kErrPathNotFound;
}

PathText PosixFiles::ExpandPath(const PathText& path) {
  std::string_view text = View(path);
  std::string joined;
  if (text.empty() || text[0] != '/') {
    joined = directory_.Path();
    joined += '/';
  }
  joined += text;
  // "." and ".." resolved on the text alone, as DOS does.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  const std::string_view all(joined);
  while (start <= all.size()) {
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
  std::string result;
  for (const std::string_view part : parts) {
    result += '/';
    result += part;
  }
  if (result.empty()) result = "/";
  return PathText::FromBytes(result);
}

std::int32_t PosixFiles::FreeSpace(std::uint8_t) {
  struct statvfs vfs {};
  if (::fstatvfs(directory_.Fd(), &vfs) != 0 &&
      ::statvfs(directory_.Path().c_str(), &vfs) != 0) {
    return -1;
  }
  const unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  return bytes > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(bytes);
}

}  // namespace velk::posix
