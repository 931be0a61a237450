// Names of what a repair leaves beside a file, the record of a repair in
// place, and files that appear whole.
#include "host/posix/posix_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "host/posix/posix_lock.h"

namespace velk::posix {
namespace {

// The first form named no file; the second names it whole.
constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'E', 'L', 'K',
                                                'R', 'E', 'C', '2'};
// Still read by DecodeRecord, which leaves `name` empty for it; EncodeRecord writes only kMagic.
constexpr std::array<std::uint8_t, 8> kFirstMagic = {'V', 'E', 'L', 'K',
                                                     'R', 'E', 'C', '1'};
// A record holds at most a head and a body of a candidate file.
constexpr std::size_t kLongestPart = 1 << 20;

// FNV-1a over 64 bits. It makes both the sum that ends a record and the digits in a shortened
// name, so a change here would disown records and leftovers already on disk.
std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Low byte first, and bits above `bytes` bytes are dropped: 0x0102 in 4 bytes goes out as 02 01 00
// 00.
void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// RecordReader::Part refuses a part longer than kLongestPart, so a record with one would not read
// back.
void PutPart(std::vector<std::uint8_t>& out,
             const std::vector<std::uint8_t>& part) {
  PutNumber(out, part.size(), 4);
  out.insert(out.end(), part.begin(), part.end());
}

// Reads little-endian numbers and counted parts; `ok` turns false at the
// first read past the end and stays so.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Past the end it gives 0 and leaves `at_` alone, so a caller may read a whole run of fields and
  // ask Ok() once afterwards.
  std::uint64_t Number(int bytes) {
    if (!Have(static_cast<std::size_t>(bytes))) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |=
          static_cast<std::uint64_t>(bytes_[at_ + static_cast<std::size_t>(i)])
          << (8 * i);
    }
    at_ += static_cast<std::size_t>(bytes);
    return value;
  }
  std::vector<std::uint8_t> Part() {
    const std::uint64_t size = Number(4);
    // Both limits are checked before anything is copied, so a damaged count cannot ask for a huge
    // allocation.
    if (size > kLongestPart || !Have(static_cast<std::size_t>(size))) return {};
    const auto part = bytes_.subspan(at_, static_cast<std::size_t>(size));
    at_ += part.size();
    return {part.begin(), part.end()};
  }
  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] std::size_t At() const { return at_; }

 private:
  // Compared by subtraction: `at_ + n` could wrap for a large `n`, while `size - at_` cannot.
  bool Have(std::size_t n) {
    // Guards every read: `at_` never passes the end.
    if (!ok_ || n > bytes_.size() - at_) ok_ = false;
    return ok_;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The sizes go first because this form of std::equal reads as many bytes of `b` as `a` has.
bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Links an unnamed file in under `name`: through /proc, which needs no
// privilege, or by descriptor where the process may.
int LinkIn(int fd, int dir_fd, const std::string& name) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  // The /proc entry is itself a symbolic link; without AT_SYMLINK_FOLLOW the call would try to
  // link that instead of the open file.
  if (::linkat(AT_FDCWD, proc_path, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) ==
      0) {
    return 0;
  }
  // The name is taken, and a second try would meet the same; errno stays EEXIST for the caller.
  if (errno == EEXIST) return -1;
  return ::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH);
}

constexpr std::string_view kHexDigits = "0123456789abcdef";

// The file's name as a leftover's name carries it: whole where the whole
// fits beside `prefix`, else shortened.
std::string WithTarget(std::string name, std::string_view target) {
  if (name.size() + target.size() <= kNameLimit) {
    name += target;
    return name;
  }
  // The hash covers the whole target, so two long names with the same first kShortenedStem bytes
  // still get different leftovers, and the same target gets the same one each time.
  name += target.substr(0, kShortenedStem);
  name += '~';
  const std::uint64_t hash = Fnv1a(std::span(
      reinterpret_cast<const std::uint8_t*>(target.data()), target.size()));
  // From the top four bits down, leading zeros kept: always 16 digits, the fixed length
  // IsShortened counts on.
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHexDigits[(hash >> shift) & 0xF];
  }
  return name;
}

// Judged by form alone, so a file whose real name has this form passes too; NameFits gives the
// right answer for it as well, since it compares names made anew.
bool IsShortened(std::string_view target) {
  if (target.size() != kShortenedLength || target[kShortenedStem] != '~') {
    return false;
  }
  return target.substr(kShortenedStem + 1).find_first_not_of(kHexDigits) ==
         std::string_view::npos;
}

// What an O_TMPFILE open may fail with where the kernel or the file system does not have it. Other
// errors, such as a full disk or no permission, are left to stand as the failure.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL ||
         error == ENOENT;
}

}  // namespace

// ParseLeftoverName reads this back only when `letters` is exactly kCopyLetters characters from a
// to z.
std::string CopyName(std::string_view letters, std::string_view target) {
  std::string name(kCopyPrefix);
  name += letters;
  name += '-';
  return WithTarget(std::move(name), target);
}

std::string RecordName(std::string_view target) {
  return WithTarget(std::string(kRecordPrefix), target);
}

// A hash cannot be turned back into a name, so for a shortened leftover the name is made again
// from `target` and compared.
bool NameFits(const LeftoverName& parsed, std::string_view target) {
  if (!parsed.shortened) return target == parsed.target;
  const std::string made = parsed.kind == LeftoverName::Kind::kRecord
                               ? RecordName(target)
                               : CopyName(parsed.letters, target);
  // The suffix alone is not enough: what stands before it must be just as long as the prefix, or a
  // longer target that merely ends the same would fit.
  return made.ends_with(parsed.target) &&
         made.size() - parsed.target.size() ==
             (parsed.kind == LeftoverName::Kind::kRecord
                  ? kRecordPrefix.size()
                  : kCopyPrefix.size() + kCopyLetters + 1);
}

std::optional<LeftoverName> ParseLeftoverName(std::string_view name) {
  if (name.starts_with(kRecordPrefix) && name.size() > kRecordPrefix.size()) {
    const std::string_view target = name.substr(kRecordPrefix.size());
    return LeftoverName{LeftoverName::Kind::kRecord, std::string(target),
                        IsShortened(target), ""};
  }
  if (!name.starts_with(kCopyPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kCopyPrefix.size());
  // Letters, dash and at least one byte of target; the size test also keeps the look at the dash
  // within `rest`.
  if (rest.size() < kCopyLetters + 2 || rest[kCopyLetters] != '-') {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kCopyLetters; ++i) {
    if (rest[i] < 'a' || rest[i] > 'z') return std::nullopt;
  }
  const std::string_view target = rest.substr(kCopyLetters + 1);
  return LeftoverName{LeftoverName::Kind::kCopy, std::string(target),
                      IsShortened(target),
                      std::string(rest.substr(0, kCopyLetters))};
}

// The order and widths of the fields must match DecodeRecord, which has no tags to go by.
std::vector<std::uint8_t> EncodeRecord(const RepairRecord& r) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  PutNumber(out, r.device, 8);
  PutNumber(out, r.inode, 8);
  PutNumber(out, r.old_size, 8);
  PutNumber(out, r.new_size, 8);
  PutNumber(out, static_cast<std::uint64_t>(r.mtime.tv_sec), 8);
  PutNumber(out, static_cast<std::uint64_t>(r.mtime.tv_nsec), 4);
  PutNumber(out, r.mode, 4);
  PutPart(out, r.old_head);
  PutPart(out, r.new_head);
  PutPart(out, r.cut);
  PutPart(out, std::vector<std::uint8_t>(r.name.begin(), r.name.end()));
  // The sum is worked out before its own bytes are appended, so it covers the magic and every
  // field but not itself.
  PutNumber(out, Fnv1a(out), 8);
  return out;
}

std::optional<RepairRecord> DecodeRecord(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMagic.size() + 8) return std::nullopt;
  const bool named = Same(bytes.first(kMagic.size()), kMagic);
  if (!named && !Same(bytes.first(kMagic.size()), kFirstMagic)) {
    return std::nullopt;
  }
  RecordReader in(bytes.subspan(kMagic.size()));
  RepairRecord r;
  r.device = in.Number(8);
  r.inode = in.Number(8);
  r.old_size = in.Number(8);
  r.new_size = in.Number(8);
  r.mtime.tv_sec = static_cast<time_t>(in.Number(8));
  r.mtime.tv_nsec = static_cast<long>(in.Number(4));
  r.mode = static_cast<std::uint32_t>(in.Number(4));
  r.old_head = in.Part();
  r.new_head = in.Part();
  r.cut = in.Part();
  if (named) {
    const std::vector<std::uint8_t> name = in.Part();
    r.name.assign(name.begin(), name.end());
    // A name of a directory entry: never empty, no slash, no NUL.
    if (r.name.empty() || r.name.size() > kNameLimit ||
        r.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return std::nullopt;
    }
  }
  // Taken before the sum is read. With heads of 30 bytes, a cut of 100 and a name of 5, the fields
  // take 48 + 16 + 165 = 229 bytes; with the magic 237 are summed, and the record must be exactly
  // 245 long.
  const std::size_t summed = kMagic.size() + in.At();
  const std::uint64_t sum = in.Number(8);
  if (!in.Ok() || summed + 8 != bytes.size() ||
      sum != Fnv1a(bytes.first(summed))) {
    return std::nullopt;
  }
  // A record explains a cut of the old size to the new, heads that fit.
  if (r.new_size > r.old_size || r.cut.size() != r.old_size - r.new_size ||
      r.old_head.size() != r.new_head.size() ||
      r.new_head.size() > r.new_size) {
    // The test of new_size against old_size stands first so that the subtraction after it cannot
    // wrap.
    return std::nullopt;
  }
  return r;
}

// Needs the sizes DecodeRecord has checked. For a cut from 1000 to 900 bytes: 1000 with the old
// tail is kUntouched or kHeadWritten, by its head; 900 with the new head is kCut; anything else is
// kForeign, which this record does not explain.
RecordState StateAgainst(const RepairRecord& r,
                         std::span<const std::uint8_t> file) {
  const std::size_t head = r.old_head.size();
  if (file.size() < head) return RecordState::kForeign;
  const auto now_head = file.first(head);
  if (file.size() == r.old_size) {
    const bool tail_kept = Same(file.subspan(r.new_size), r.cut);
    if (!tail_kept) return RecordState::kForeign;
    // Tested before the new head, so a record whose two heads are equal counts as untouched until
    // the file is cut.
    if (Same(now_head, r.old_head)) return RecordState::kUntouched;
    if (Same(now_head, r.new_head)) return RecordState::kHeadWritten;
    return RecordState::kForeign;
  }
  if (file.size() == r.new_size && Same(now_head, r.new_head)) {
    return RecordState::kCut;
  }
  return RecordState::kForeign;
}

// Prefers a file with no name, which vanishes by itself if the run dies. The fallback has its name
// from the start, and O_EXCL makes it fail rather than open something already there. On failure
// `fd` is negative and errno tells why.
NewFile CreateUnseen(int dir_fd, const std::string& name) {
  NewFile file;
  file.name = name;
  file.fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  file.unnamed = file.fd >= 0;
  if (file.fd < 0 && NoUnnamedFiles(errno)) {
    file.fd =
        ::openat(dir_fd, name.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    file.named = file.fd >= 0;
  }
  if (file.fd < 0) return file;
  // Nobody can hold the lock of an unnamed file; a file system without
  // locks still gets the file. A named one may have been taken by another
  // run that found it unlocked, took it for a killed run's and removed it:
  // this run then has no file under the name.
  if (TakeLock(file.fd, LockKind::kExclusive, std::chrono::milliseconds(0)) ==
      LockResult::kBusy) {
    ::close(file.fd);
    // Closed but not unlinked, as the name may belong to another run by now. errno is set after
    // the close, so the caller sees a name that is taken.
    file.fd = -1;
    file.named = false;
    errno = EEXIST;
  }
  return file;
}

// Never replaces a file: linking onto an existing name fails with EEXIST, and the NewFile stays
// unnamed and open for Discard.
bool Publish(NewFile& file, int dir_fd) {
  if (file.named) return true;
  if (LinkIn(file.fd, dir_fd, file.name) != 0) return false;
  file.named = true;
  return true;
}

// False only when the name is still this file and could not be removed. errno is kept, so the
// caller can report the failure that led here.
bool Discard(NewFile& file, int dir_fd) {
  if (file.fd < 0) return true;
  const int error = errno;
  bool removed = true;
  if (file.named) {
    struct stat mine {
    }, now{};
    // Only while the name still is this file.
    removed =
        ::fstat(file.fd, &mine) != 0 ||
        ::fstatat(dir_fd, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != now.st_dev || mine.st_ino != now.st_ino ||
        ::unlinkat(dir_fd, file.name.c_str(), 0) == 0;
  }
  ::close(file.fd);
  file.fd = -1;
  file.named = false;
  errno = error;
  return removed;
}

// Owner, bytes and sync come before Publish, so an unnamed file gets its name only when complete.
// The open descriptor returned is the caller's to close. `left` is only ever set to true, so the
// caller must clear it first.
int CreateWhole(int dir_fd, const std::string& name,
                std::span<const std::uint8_t> bytes, bool sync, uid_t owner,
                bool* left) {
  NewFile file = CreateUnseen(dir_fd, name);
  if (file.fd < 0) return -1;
  if ((owner != kOwnUser &&
       ::fchown(file.fd, owner, static_cast<gid_t>(-1)) != 0) ||
      !WriteAllAt(file.fd, bytes, 0) || (sync && ::fsync(file.fd) != 0) ||
      !Publish(file, dir_fd)) {
    const bool removed = Discard(file, dir_fd);
    if (!removed && left != nullptr) *left = true;
    return -1;
  }
  // The fsync above covers the file's contents; the new name lives in the directory, which needs
  // its own.
  if (sync) SyncDirectory(dir_fd);
  return file.fd;
}

// Goes on after short writes and interruptions; pwrite leaves the descriptor's own position alone.
// On failure some bytes may already be written.
bool WriteAllAt(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write of nothing sets no errno and would loop forever, so it is made an error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Best effort: failures are not reported. It opens a readable descriptor of its own, so `dir_fd`
// need not be one that fsync accepts.
void SyncDirectory(int dir_fd) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace velk::posix
