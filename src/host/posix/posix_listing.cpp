// Directory listings for find-first/find-next.
#include "host/posix/posix_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "host/posix/posix_recovery.h"
#include "host/posix/posix_time.h"

namespace velk::posix {
namespace {

constexpr std::uint8_t kMaskedBits = kAttrHidden | kAttrSystem | kAttrDirectory;

// A host name never passes 255 bytes; one that did could not be held
// whole, and a cut name would name another file.
constexpr std::size_t kLongestName = 255;

}  // namespace

std::uint8_t HostAttributes(const struct stat& st, std::string_view name) {
  std::uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= kAttrArchive;
  }
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  return attr;
}

namespace {

PackedTime PackListedTime(std::int64_t seconds) {
  return PackHostTime(static_cast<time_t>(seconds));
}

std::int32_t SizeOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return 0;
  return st.st_size > INT32_MAX ? INT32_MAX
                                : static_cast<std::int32_t>(st.st_size);
}

bool MatchFrom(std::string_view pattern, std::string_view name) {
  // Iterative glob with one backtrack point: linear in practice, never
  // recursive, so a hostile pattern cannot exhaust the stack.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsLeftoverFile(std::string_view name, unsigned char listed_type) {
  return (listed_type == kTypeUnknown || listed_type == DT_REG) &&
         ParseLeftoverName(name).has_value();
}

}  // namespace

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  return MatchFrom(pattern, name);
}

bool LookAtEntry(int dir_fd, const char* name, bool links_count,
                 EntryLook& look, unsigned char listed_type) {
  look.vanished = false;
  const std::string_view text(name);
  if (text.empty() || text.size() > kLongestName) return false;
  if (::fstatat(dir_fd, name, &look.st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && IsLeftoverFile(text, listed_type)) {
      // A repair's record or copy that this run cleared up as it met the
      // file it belongs to: listed, counted and passed over as it would
      // have been a moment earlier. It is never a program to check.
      look.st = {};
      look.st.st_mode = S_IFREG;
      look.attribute = HostAttributes(look.st, text);
      return true;
    }
    look.vanished = true;
    return false;
  }
  if (S_ISLNK(look.st.st_mode)) {
    // A link put in place of what was listed: that entry is gone.
    look.vanished = listed_type != kTypeUnknown && listed_type != DT_LNK;
    if (!links_count) return false;
    look.attribute = 0;
  } else {
    look.attribute = HostAttributes(look.st, text);
  }
  return true;
}

void FillRecord(const EntryLook& look, std::string_view name, SearchRec& rec) {
  const struct stat& st = look.st;
  rec.attribute = look.attribute;
  if (S_ISLNK(st.st_mode)) {
    rec.size = 0;
    rec.size_beyond_cap = 0;
  } else {
    rec.size = SizeOf(st);
    rec.size_beyond_cap = S_ISREG(st.st_mode) ? st.st_size - rec.size : 0;
  }
  rec.time = ListedStamp::Deferred(&PackListedTime, st.st_mtim.tv_sec);
  rec.name.Clear();
  rec.name.AppendBytes(std::span<const char>(name.data(), name.size()));
  rec.vanished = false;
  rec.link = S_ISLNK(st.st_mode);
}

void FillVanished(std::string_view name, SearchRec& rec) {
  rec.attribute = 0;
  rec.size = 0;
  rec.size_beyond_cap = 0;
  rec.time = ListedStamp{};
  rec.name.Clear();
  rec.name.AppendBytes(std::span<const char>(name.data(), name.size()));
  rec.vanished = true;
  rec.link = false;
}

bool ListsEveryEntry(std::string_view pattern, std::uint8_t mask) {
  return (pattern == "*" || pattern == "*.*") && (kMaskedBits & ~mask) == 0;
}

bool DescribeEntry(int dir_fd, const char* name, bool links_count,
                   SearchRec& rec) {
  EntryLook look;
  if (!LookAtEntry(dir_fd, name, links_count, look)) return false;
  FillRecord(look, name, rec);
  return true;
}

ListingTable::~ListingTable() {
  for (Listing& listing : slots_) CloseListing(listing);
}

ListingTable::Listing* ListingTable::Find(std::uint32_t id) {
  if (id == 0 || id > slots_.size()) return nullptr;
  Listing& listing = slots_[id - 1];
  return listing.Open() ? &listing : nullptr;
}

int ListingTable::Start(int dir_fd, std::string pattern, std::uint8_t mask,
                        SearchRec& rec, bool files,
                        std::optional<Identity> known) {
  Close(rec);
  // A descriptor of its own, so that its position is this listing's alone.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) &&
      read_ahead_ != nullptr && read_ahead_->GiveBackDescriptors()) {
    fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  // Every name of the directory: a listing the walk makes, read ahead.
  // "." of a descriptor is the very directory it is open on.
  if (!known) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) known = Identity{st.st_dev, st.st_ino};
  }
  const bool ahead = known.has_value() && start_ahead_ && files &&
                     (pattern == "*.*" || pattern == "*");
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  Listing& listing = FreeListing(rec);
  listing.pattern = std::move(pattern);
  listing.mask = mask;
  listing.files = files;
  if (known) {
    listing.dev = known->dev;
    listing.ino = known->ino;
  }
  if (ahead) {
    listing.stream = read_ahead_->Start(dir);
  } else {
    listing.dir = dir;
  }
  return ahead ? DeliverAhead(listing, rec) : Deliver(listing, rec);
}

int ListingTable::StartAhead(dev_t dev, ino_t ino, std::uint8_t mask,
                             SearchRec& rec) {
  if (!start_ahead_) return kNotAhead;
  Close(rec);
  // No descriptor of its own, no status call: the worker's descriptor is
  // of the directory the walk holds open.
  ReadAhead::Stream* stream = read_ahead_->Adopt(dev, ino);
  if (stream == nullptr) return kNotAhead;
  Listing& listing = FreeListing(rec);
  listing.pattern = "*.*";
  listing.mask = mask;
  listing.dev = dev;
  listing.ino = ino;
  listing.stream = stream;
  return DeliverAhead(listing, rec);
}

// A closed place for a listing, made the one of `rec`.
ListingTable::Listing& ListingTable::FreeListing(SearchRec& rec) {
  std::size_t index = 0;
  while (index < slots_.size() && slots_[index].Open()) ++index;
  if (index == slots_.size()) slots_.emplace_back();
  Listing& listing = slots_[index];
  listing = Listing{};
  rec.listing = static_cast<std::uint32_t>(index + 1);
  return listing;
}

int ListingTable::Next(SearchRec& rec) {
  Listing* listing = Find(rec.listing);
  if (listing == nullptr) return kEnd;
  return listing->stream != nullptr ? DeliverAhead(*listing, rec)
                                    : Deliver(*listing, rec);
}

int ListingTable::Deliver(Listing& listing, SearchRec& rec) {
  const int fd = ::dirfd(listing.dir);
  // A listing of every entry (the walk's) delivers a link too, so that
  // the walk can name what it does not follow.
  const bool every = ListsEveryEntry(listing.pattern, listing.mask);
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!NameMatches(listing.pattern, name)) continue;
    if (!listing.files && entry->d_type != DT_DIR &&
        entry->d_type != DT_UNKNOWN) {
      continue;
    }
    EntryLook look;
    const bool looked = LookAtEntry(fd, entry->d_name, every && listing.files,
                                    look, entry->d_type);
    if (!looked || look.vanished) {
      // Named by the listing, gone at the look: never passed over in
      // silence by a listing of every entry (of another shard's directory,
      // only a subdirectory is).
      if (!look.vanished || !every ||
          (!listing.files && entry->d_type != DT_DIR)) {
        continue;
      }
      FillVanished(name, rec);
      listing.name.clear();
      listing.look = {};
      return 0;
    }
    if (!listing.files && !S_ISDIR(look.st.st_mode)) continue;
    if ((look.attribute & kMaskedBits & ~listing.mask) != 0) continue;
    FillRecord(look, name, rec);
    if (rec.link) {
      // Nothing is opened through a link: no look to hand on.
      listing.name.clear();
      listing.look = {};
      return 0;
    }
    listing.name.assign(name);
    listing.look = look.st;
    return 0;
  }
  // The end of the listing gives back what it holds at once.
  Close(rec);
  return error != 0 ? error : kEnd;
}

int ListingTable::DeliverAhead(Listing& listing, SearchRec& rec) {
  EntryLook look;
  listing.content.reset();
  const int result = read_ahead_->Next(listing.stream, listing.mask, look,
                                       listing.name, listing.content);
  if (result != 0) {
    Close(rec);
    return result;
  }
  if (look.vanished) {
    FillVanished(listing.name, rec);
    listing.name.clear();
    listing.look = {};
    return 0;
  }
  FillRecord(look, listing.name, rec);
  if (rec.link) {
    listing.name.clear();
    listing.look = {};
    return 0;
  }
  listing.look = look.st;
  return 0;
}

WindowContentPtr ListingTable::TakeContent(dev_t dev, ino_t ino,
                                           std::string_view name) {
  // Only one listing of a directory is the walk's at a time.
  for (std::size_t i = slots_.size(); i-- > 0;) {
    Listing& listing = slots_[i];
    if (listing.stream == nullptr || !listing.content) continue;
    if (listing.dev == dev && listing.ino == ino && listing.name == name) {
      return std::move(listing.content);
    }
  }
  return {};
}

const struct stat* ListingTable::LastLook(dev_t dev, ino_t ino,
                                          std::string_view name) const {
  for (std::size_t i = slots_.size(); i-- > 0;) {
    const Listing& listing = slots_[i];
    if (!listing.Open() || listing.dev != dev || listing.ino != ino) continue;
    if (listing.name == name) return &listing.look;
  }
  return nullptr;
}

void ListingTable::CloseListing(Listing& listing) {
  if (listing.dir != nullptr) ::closedir(listing.dir);
  if (listing.stream != nullptr) read_ahead_->Close(listing.stream);
  listing = Listing{};
}

void ListingTable::Close(SearchRec& rec) {
  if (Listing* listing = Find(rec.listing)) CloseListing(*listing);
  rec.listing = 0;
}

bool ListingTable::AnyOpen() const {
  for (const Listing& listing : slots_) {
    if (listing.Open()) return true;
  }
  return false;
}

}  // namespace velk::posix
