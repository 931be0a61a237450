// The backup directory of --backup and --move: before a repair or an
// erase changes a file, its original bytes (copied from the checked
// descriptor, never through its name) go into the directory, synced, and
// a record of them is appended to the directory's index; after the change
// a second record tells what the run left. A backup without its record is
// ignored: after a kill at any point, either the file is unchanged or its
// backup is complete and indexed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace velk::posix {

// The index's file name in the backup directory.
inline constexpr char kBackupIndexName[] = "index.ndjson";

// SHA-256 (FIPS 180-4), fed in pieces.
class Sha256 {
 public:
  Sha256();
  void Add(std::span<const std::uint8_t> bytes);
  // The digest as 64 lowercase hex digits; the state is spent.
  [[nodiscard]] std::string HexDigest();

 private:
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

[[nodiscard]] std::string Sha256Hex(std::span<const std::uint8_t> bytes);

enum class BackupAction : std::uint8_t { kRepair, kErase, kMove };

// What a change of a file made of the backup directory, for the report of
// its detection.
struct BackupNote {
  std::string backup;  // the backup file's name in the directory
  bool moved = false;  // the file went there in place of an erase
};

class BackupStore {
 public:
  // Opens (creates 0700) the directory `dir` for the run. `scan_root` is
  // the tree to scan: a directory inside it is refused, as is a symbolic
  // link. Nullopt with `error` (the whole line) set.
  static std::optional<BackupStore> Open(const std::string& dir,
                                         const std::string& scan_root,
                                         bool move, std::string& error);
  // The same for a run over several scan roots: DIR inside none of them.
  static std::optional<BackupStore> Open(
      const std::string& dir, const std::vector<std::string>& scan_roots,
      bool move, std::string& error);
  BackupStore(BackupStore&& other) noexcept;
  BackupStore& operator=(BackupStore&&) = delete;
  BackupStore(const BackupStore&) = delete;
  ~BackupStore();

  // Where failures are named ("velkscan: PATH: reason").
  void UseDiagnostics(LineSink* sink) { diagnostics_ = sink; }
  // -d moves the file into the directory instead of erasing it.
  [[nodiscard]] bool Moves() const { return move_; }

  // Before a change: the file open as `fd` (its status `st`; `mode` the
  // mode it is to keep), named `name` in the directory `dir_fd`, copied
  // and indexed: `original`, the bytes the repair read and checked
  // through it, or (none) the whole file read through `fd`. `image` is
  // what a repair will leave; none for an erase.
  // False, with the file named on standard error, when the backup could
  // not be made: the change must not go ahead.
  [[nodiscard]] bool Before(
      int fd, const struct stat& st, mode_t mode, int dir_fd,
      const std::string& name, BackupAction action,
      std::optional<std::span<const std::uint8_t>> original,
      std::optional<std::span<const std::uint8_t>> image);
  // After the change that the last Before was for: what the run left.
  void After(bool done);

  // The note of the last change, once; nullopt when there was none since.
  [[nodiscard]] std::optional<BackupNote> TakeNote();

 private:
  BackupStore(int dir_fd, std::string dir, bool move);
  void Fail(const std::string& path, const std::string& reason);

  int dir_fd_ = -1;
  std::string dir_;
  bool move_ = false;
  std::string run_start_;
  unsigned sequence_ = 0;
  LineSink* diagnostics_ = nullptr;
  // The change under way: its backup's name and what it leaves.
  std::string pending_backup_;
  std::optional<std::string> pending_left_;  // sha256; none: absent
  BackupAction pending_action_ = BackupAction::kRepair;
  std::optional<BackupNote> note_;
};

// Whether the open directory (or index) `fd` is one that only this
// run's user could have written: owned by the effective user, and
// writable by nobody else. A restore acts on what the index says, so an
// index another user could write is never trusted; an empty text when
// it is, else why not.
[[nodiscard]] std::string OwnOnly(int fd);

// The absolute path of `name` in the directory `dir_fd`; empty when the
// directory has none.
[[nodiscard]] std::string PathOfEntry(int dir_fd, const std::string& name);

}  // namespace velk::posix
