// The backup directory: copies from checked descriptors, synced, and an
// index appended with O_APPEND and synced after every record.
#include "host/posix/posix_backup.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/platform/display_name.h"
#include "host/posix/base64.h"
#include "host/posix/posix_metadata.h"
#include "host/posix/unique_fd.h"

namespace velk::posix {

using Json = nlohmann::ordered_json;

// ---- SHA-256 ---------------------------------------------------------------

namespace {

// Block adds entry i in round i, so both the values and their order decide every digest.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie in 1..31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value. Rotate(1, 2) gives 0x40000000, the low bit coming back in at the top.
constexpr std::uint32_t Rotate(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Mixes one block of 64 bytes into state_. The caller must supply all 64; there is no length to
// check. Every sum is meant to wrap modulo 2^32, which unsigned arithmetic guarantees.
void Sha256::Block(const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w{};
  // Words are read with the high byte first whatever the machine's byte order: bytes 61 62 63 80
  // (hex) become 0x61626380.
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
           static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 |
           static_cast<std::uint32_t>(block[4 * i + 3]);
  }
  // Each further word depends on words 2, 7, 15 and 16 places back, so the table has to be filled
  // in ascending order.
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 =
        Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 =
        Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The rounds work on a copy, because the old state is still needed for the addition after the
  // last round.
  std::array<std::uint32_t, 8> v = state_;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 =
        Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
    const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + ch + kRound[i] + w[i];
    const std::uint32_t s0 =
        Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
    const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const std::uint32_t t2 = s0 + maj;
    // The shift runs from the last word down, so each word is read before it is overwritten; v[4]
    // has to take the old v[3] before v[3] changes.
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  for (std::size_t i = 0; i < 8; ++i) state_[i] += v[i];
}

// Input may come in pieces of any size with the same digest, since a block is mixed in only when
// pending_ is full. Between calls pending_size_ is therefore below the buffer's size. HexDigest
// sends its padding through here too.
void Sha256::Add(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  for (const std::uint8_t byte : bytes) {
    pending_[pending_size_++] = byte;
    if (pending_size_ == pending_.size()) {
      Block(pending_.data());
      pending_size_ = 0;
    }
  }
}

// Pads the message and returns the state as hex. The padding goes into the state, so an object
// gives one digest and takes no more input afterwards.
std::string Sha256::HexDigest() {
  // Taken before the padding, because Add counts padding bytes in total_ as well.
  const std::uint64_t bits = total_ * 8;
  const std::uint8_t one = 0x80;
  Add(std::span(&one, 1));
  // Zeros fill up to byte 56, leaving 8 for the length. "abc" has 3 bytes, 4 with the 0x80, then
  // 52 zeros. With 60 bytes pending the 0x80 makes 61, so 3 zeros finish that block and 56 more
  // start another.
  const std::uint8_t zero = 0;
  while (pending_size_ != 56) Add(std::span(&zero, 1));
  std::array<std::uint8_t, 8> length{};
  // The bit count goes in high byte first: for "abc" it is 24, so seven zero bytes and then 0x18.
  for (std::size_t i = 0; i < 8; ++i) {
    length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
  Add(length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Going digit by digit from bit 28 down keeps leading zeros, so the text always has 8 digits per
  // word.
  for (const std::uint32_t word : state_) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      text += kHex[(word >> shift) & 0xF];
    }
  }
  return text;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.Add(bytes);
  return sha.HexDigest();
}

// ---- the store -------------------------------------------------------------

namespace {

std::string Line(const std::string& message) { return "velkscan: " + message; }

std::string Shown(const std::string& text) {
  if (text.size() <= kPathCapacity) {
    const PathText safe = DisplayName(PathText::FromBytes(text));
    return std::string(safe.Data(), safe.ByteSize());
  }
  std::string safe = text;
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) c = '?';
  }
  return safe;
}

// Only puts the working directory in front; "." and ".." parts and links stay as they are. If the
// directory can't be read, the path comes back unchanged.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// The real path of `path`; of its parent and its last name when it does
// not exist yet. Empty when neither can be resolved.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  // With /srv/b a link to /mnt/x and no "new" in it, "/srv/b/new" becomes "/mnt/x/new". The root
  // is handled apart, both as parent and in the join, so that "/new" gets neither an empty parent
  // nor a double slash.
  const std::string absolute = Absolute(path);
  const std::size_t slash = absolute.rfind('/');
  const std::string parent =
      slash == 0 ? std::string("/") : absolute.substr(0, slash);
  if (::realpath(parent.c_str(), resolved) == nullptr) return {};
  const std::string base = absolute.substr(slash + 1);
  const std::string joined = std::string(resolved);
  return joined == "/" ? "/" + base : joined + "/" + base;
}

// Compares text only, so both paths must already be resolved. The "/" after the prefix matters:
// "/data2" begins with "/data" but is not inside it. Root "/" needs its own case, as its slash is
// already part of the prefix.
bool Inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root ||
         (path.size() > root.size() &&
          path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The current time in UTC with nine padded decimals, so 5 ms reads ".005000000". The fixed width
// makes the names built from it sort by time.
std::string NowText() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc {};
  ::gmtime_r(&now.tv_sec, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec));
  return text;
}

const char* ActionName(BackupAction action) {
  switch (action) {
    case BackupAction::kRepair:
      return "repair";
    case BackupAction::kErase:
      return "erase";
    case BackupAction::kMove:
      return "move";
  }
  return "repair";
}

Json TimeOf(const timespec& t) {
  Json json;
  json["sec"] = static_cast<std::int64_t>(t.tv_sec);
  json["nsec"] = static_cast<std::int64_t>(t.tv_nsec);
  return json;
}

// Goes on after short writes and interrupted calls. On false, part of the bytes may already be in
// the file, which is why Before removes a failed copy.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends one record to the index and syncs it.
bool AppendRecord(int dir_fd, const Json& record) {
  const int fd =
      ::openat(dir_fd, kBackupIndexName,
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Indent -1 keeps the record on one line, and a newline inside a path is escaped. Bytes that are
  // not valid UTF-8 are replaced rather than making dump throw.
  const std::string line =
      record.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
  // One write: O_APPEND puts the whole line at the end at once.
  const ssize_t n = ::write(fd, line.data(), line.size());
  const bool ok = n == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  // The calls below can change errno, and Before reports it when this returns false.
  const int saved = errno;
  // A line cut short (a full disk) is ended, so that the next record
  // starts a line of its own; a restore passes over the broken one.
  if (n > 0 && n < static_cast<ssize_t>(line.size())) {
    (void)::write(fd, "\n", 1);
  }
  ::close(fd);
  errno = saved;
  return ok;
}

constexpr std::size_t kCopyChunk = 64 * 1024;

// Copies the whole of `from` (from offset 0, by pread: the checked
// descriptor's position is the check's) into `to`, hashing as it goes.
bool CopyHashed(int from, int to, std::uint64_t& size, std::string& sha) {
  std::vector<std::uint8_t> chunk(kCopyChunk);
  Sha256 hash;
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const auto got =
        std::span<const std::uint8_t>(chunk).first(static_cast<std::size_t>(n));
    if (!WriteAll(to, got)) return false;
    hash.Add(got);
    at += n;
  }
  size = static_cast<std::uint64_t>(at);
  sha = hash.HexDigest();
  return true;
}

}  // namespace

// Returns the reason why the directory is refused, or an empty string when it is accepted. It asks
// the descriptor, so the answer is about the directory that was opened, whatever the path names by
// now.
std::string OwnOnly(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "writable by other users";
  }
  return {};
}

// Asks /proc for the directory's present path and appends the name. Empty when the link can't be
// read, for instance without /proc; Before then records the bare name.
std::string PathOfEntry(int dir_fd, const std::string& name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return {};
  const std::string dir(target, static_cast<std::size_t>(n));
  return dir == "/" ? "/" + name : dir + "/" + name;
}

BackupStore::BackupStore(int dir_fd, std::string dir, bool move)
    : dir_fd_(dir_fd),
      dir_(std::move(dir)),
      move_(move),
      run_start_(NowText()) {}

// The source is left with -1, so that only one of the two destructors closes the descriptor.
BackupStore::BackupStore(BackupStore&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      dir_(std::move(other.dir_)),
      move_(other.move_),
      run_start_(std::move(other.run_start_)),
      sequence_(other.sequence_),
      diagnostics_(other.diagnostics_) {}

BackupStore::~BackupStore() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

// Tests the directory in steps and gives nullopt with `error` set at the first that fails. An
// empty `scan_root` skips the test for lying inside the tree.
std::optional<BackupStore> BackupStore::Open(const std::string& dir,
                                             const std::string& scan_root,
                                             bool move, std::string& error) {
  const char* option = move ? "--move" : "--backup";
  const std::string shown = Shown(dir);
  if (dir.empty()) {
    error = Line(std::string("option '") + option + "' needs a directory");
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    error = Line(shown + ": a symbolic link; " + option +
                 " takes a directory itself; nothing was done");
    return std::nullopt;
  }
  // Resolved before mkdir, so a directory inside the scanned tree is refused without being
  // created; RealPath copes with a last part that doesn't exist yet.
  const std::string real = RealPath(dir);
  const std::string root =
      scan_root.empty() ? std::string() : RealPath(scan_root);
  if (real.empty()) {
    error = Line(shown + ": " + std::strerror(errno) + "; nothing was done");
    return std::nullopt;
  }
  if (!root.empty() && Inside(real, root)) {
    error = Line(shown +
                 ": inside the tree to scan, where it would be "
                 "scanned; nothing was done");
    return std::nullopt;
  }
  // An existing entry is no error here; the open below insists on a directory, and OwnOnly checks
  // owner and mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Line(shown + ": cannot be created: " + std::strerror(errno) +
                 "; nothing was done");
    return std::nullopt;
  }
  // O_NOFOLLOW repeats the link test at the moment of opening, since the path may have changed
  // after lstat.
  UniqueFd fd(
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    error = Line(shown + ": " + std::strerror(errno) + "; nothing was done");
    return std::nullopt;
  }
  if (const std::string why = OwnOnly(fd.Get()); !why.empty()) {
    error = Line(shown + ": " + why + "; nothing was done");
    return std::nullopt;
  }
  return BackupStore(fd.Release(), real, move);
}

std::optional<BackupStore> BackupStore::Open(
    const std::string& dir, const std::vector<std::string>& scan_roots,
    bool move, std::string& error) {
  for (std::size_t i = 1; i < scan_roots.size(); ++i) {
    // Each later root is looked at alone; the store is opened once.
    if (!Open(dir, scan_roots[i], move, error)) return std::nullopt;
  }
  return Open(dir, scan_roots.empty() ? std::string() : scan_roots[0], move,
              error);
}

// Without a diagnostics sink the message is dropped, but Before still returns false.
void BackupStore::Fail(const std::string& path, const std::string& reason) {
  if (diagnostics_ == nullptr) return;
  const std::string line = Line(Shown(path) + ": " + reason);
  diagnostics_->WriteLine(std::span<const char>(line.data(), line.size()));
}

// Returns true only once the copy, its directory entry and its index record have been synced, in
// that order. With `original` those bytes are stored instead of the file's content, while `fd`
// still supplies the extended attributes. `image` is what the file is to hold afterwards; only its
// hash is kept.
bool BackupStore::Before(int fd, const struct stat& st, mode_t mode, int dir_fd,
                         const std::string& name, BackupAction action,
                         std::optional<std::span<const std::uint8_t>> original,
                         std::optional<std::span<const std::uint8_t>> image) {
  // Cleared first, so that After does nothing if this call fails.
  pending_backup_.clear();
  std::string path = PathOfEntry(dir_fd, name);
  if (path.empty()) path = name;
  const char* what = action == BackupAction::kRepair ? "not repaired"
                     : action == BackupAction::kMove ? "not moved"
                                                     : "not erased";
  auto fail = [&](const char* step) {
    // Saved first, because Fail may change errno before strerror reads it.
    const int error = errno;
    Fail(path, std::string("backup failed (") + step + ": " +
                   std::strerror(error) + "), " + what);
    return false;
  };
  const std::optional<Xattrs> xattrs = ReadXattrs(fd);
  if (!xattrs) return fail("extended attributes");

  // Start time, process id and a running number make the name; with O_EXCL a clash fails instead
  // of overwriting an earlier copy.
  char name_text[96];
  std::snprintf(name_text, sizeof name_text, "%s-%ld-%04u.bak",
                run_start_.c_str(), static_cast<long>(::getpid()), ++sequence_);
  const std::string backup = name_text;
  // Never runnable from here: no execute bits, read by its owner alone.
  const int out =
      ::openat(dir_fd_, backup.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
  if (out < 0) return fail("create");
  std::uint64_t size = 0;
  std::string sha;
  bool copied = false;
  if (original) {
    size = original->size();
    sha = Sha256Hex(*original);
    copied = WriteAll(out, *original);
  } else {
    copied = CopyHashed(fd, out, size, sha);
  }
  copied = copied && ::fsync(out) == 0;
  int copy_error = errno;
  ::close(out);
  // Syncing the file doesn't cover its name; the directory needs a sync of its own for the entry
  // to survive a crash.
  if (copied && ::fsync(dir_fd_) != 0) {
    copied = false;
    copy_error = errno;
  }
  if (!copied) {
    (void)::unlinkat(dir_fd_, backup.c_str(), 0);
    errno = copy_error;
    return fail("copy");
  }

  Json record;
  record["type"] = "backup";
  record["backup"] = backup;
  record["action"] = ActionName(action);
  record["path"] = path;
  // The exact bytes, since "path" loses any that are not valid UTF-8 when the record is written.
  record["path_bytes"] =
      Base64(std::span<const char>(path.data(), path.size()));
  record["size"] = size;
  record["sha256"] = sha;
  record["run_start"] = run_start_;
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  record["mode"] = static_cast<unsigned>(mode & 07777);
  record["uid"] = static_cast<unsigned>(st.st_uid);
  record["gid"] = static_cast<unsigned>(st.st_gid);
  record["atime"] = TimeOf(st.st_atim);
  record["mtime"] = TimeOf(st.st_mtim);
  Json attributes = Json::array();
  for (const auto& [attribute, value] : *xattrs) {
    Json one;
    one["name"] = attribute;
    one["value"] = Base64(std::span<const char>(
        reinterpret_cast<const char*>(value.data()), value.size()));
    attributes.push_back(std::move(one));
  }
  record["xattrs"] = std::move(attributes);
  // Reset so that the hash of an earlier file can't end up in this file's "after" record.
  pending_left_.reset();
  if (image) pending_left_ = Sha256Hex(*image);
  if (pending_left_) {
    record["result_sha256"] = *pending_left_;
  } else {
    record["result_sha256"] = nullptr;
  }
  if (!AppendRecord(dir_fd_, record)) {
    const int error = errno;
    (void)::unlinkat(dir_fd_, backup.c_str(), 0);
    errno = error;
    return fail("index");
  }
  // Set last: a name here tells After that a complete backup is waiting for its outcome.
  pending_backup_ = backup;
  pending_action_ = action;
  return true;
}

// Records how the change announced by Before ended. A finished change gives the hash of what was
// left, or "absent" if Before had no image; with `done` false neither is written.
void BackupStore::After(bool done) {
  if (pending_backup_.empty()) return;
  Json record;
  record["type"] = "after";
  record["backup"] = pending_backup_;
  record["done"] = done;
  if (done && pending_left_) {
    record["left_sha256"] = *pending_left_;
  } else if (done) {
    record["left"] = "absent";
  }
  (void)AppendRecord(dir_fd_, record);
  // A detection names the first backup of its file: the bytes it had
  // before the run changed it.
  if (done && !note_) note_ = BackupNote{pending_backup_, false};
  // note_ holds a value here, as the line above fills it whenever `done` is true. A move after an
  // earlier backup thus marks the first note instead of replacing it.
  if (done && pending_action_ == BackupAction::kMove) note_->moved = true;
  pending_backup_.clear();
}

// Hands the note over once. The reset is needed because a moved-from optional still counts as
// holding a value, and After would then never store the next file's note.
std::optional<BackupNote> BackupStore::TakeNote() {
  std::optional<BackupNote> note = std::move(note_);
  note_.reset();
  return note;
}

}  // namespace velk::posix
