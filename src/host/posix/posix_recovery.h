// What a repair leaves beside a file while it works, and how a later run
// reads it: the names of temporary copies and recovery records, the
// record of a repair made in place, and files created whole or not at all.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::posix {

// Every name a repair makes begins so; the rest names the file it works
// on: ".velkscan-repair-xxxxxx-GAME.EXE" for a copy of GAME.EXE (six
// letters that make it unique), ".velkscan-record-GAME.EXE" for the
// record of GAME.EXE's repair in place. Where the whole name would pass
// the 255 bytes a name may have, the file's name is shortened to its
// first 200 bytes, "~" and 16 hexadecimal digits of a hash of the whole:
// the record holds the whole name.
inline constexpr std::string_view kLeftoverPrefix = ".velkscan-";
inline constexpr std::string_view kCopyPrefix = ".velkscan-repair-";
inline constexpr std::string_view kRecordPrefix = ".velkscan-record-";
inline constexpr std::size_t kCopyLetters = 6;
inline constexpr std::size_t kNameLimit = 255;
inline constexpr std::size_t kShortenedStem = 200;
inline constexpr std::size_t kShortenedLength = kShortenedStem + 1 + 16;

[[nodiscard]] std::string CopyName(std::string_view letters,
                                   std::string_view target);
[[nodiscard]] std::string RecordName(std::string_view target);

struct LeftoverName {
  enum class Kind { kCopy, kRecord };
  Kind kind = Kind::kCopy;
  // The name of the file it belongs to, as the name spells it: for a
  // shortened name, the stem, "~" and the hash.
  std::string target;
  // The name has the shortened form: its file's whole name is one that
  // `NameFits` confirms (a file may be named so whole, too).
  bool shortened = false;
  std::string letters;  // of a copy
};
// Nullopt for a name no repair makes.
[[nodiscard]] std::optional<LeftoverName> ParseLeftoverName(
    std::string_view name);
// Whether a repair of `target` makes the leftover name `parsed` is parsed
// from.
[[nodiscard]] bool NameFits(const LeftoverName& parsed,
                            std::string_view target);

// The record of a repair in place, written and synced before the first
// change: which file (device and inode), its size before and after, the
// bytes at its head before and after, the bytes the cut removes, and the
// time stamp and mode it is to have when done. From it and what the file
// holds, a later run knows whether the repair had begun, and completes it.
// A replacement holds a record too while it works, one that changes
// nothing (no head, no cut): only one run at a time replaces a file.
// The record names its file whole; one of the first form (VELKREC1) names
// none, its name does.
struct RepairRecord {
  std::string name;  // of the file, in the record's directory
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  timespec mtime{};
  std::uint32_t mode = 0;
  std::vector<std::uint8_t> old_head;
  std::vector<std::uint8_t> new_head;
  std::vector<std::uint8_t> cut;  // the old bytes from new_size to old_size
};

[[nodiscard]] std::vector<std::uint8_t> EncodeRecord(const RepairRecord& r);
// Nullopt for a record that is cut short or damaged.
[[nodiscard]] std::optional<RepairRecord> DecodeRecord(
    std::span<const std::uint8_t> bytes);

// Where a file stands against its record.
enum class RecordState {
  kUntouched,    // as before the repair: nothing was changed
  kHeadWritten,  // the new head is in, the body not yet cut off
  kCut,          // the bytes are those of the repaired file
  kForeign,      // something else changed it: the record does not explain it
};
[[nodiscard]] RecordState StateAgainst(const RepairRecord& record,
                                       std::span<const std::uint8_t> file);

// A file made beside another that nobody sees before it is complete:
// unnamed (O_TMPFILE) until Publish links it in under its name, where the
// file system allows; otherwise created under its name at once. Locked
// exclusively from the start, so another run knows it is in use.
struct NewFile {
  int fd = -1;
  bool unnamed = false;
  bool named = false;  // its name exists in the directory
  std::string name;
};
// fd -1 with errno on failure (EEXIST: the name is taken, or another run
// took the lock of a file just made under it).
[[nodiscard]] NewFile CreateUnseen(int dir_fd, const std::string& name);
// Gives the file its name; false with errno (EEXIST: the name is taken).
[[nodiscard]] bool Publish(NewFile& file, int dir_fd);
// Removes the file's name, if it has one, and closes it; false when the
// name could not be removed.
bool Discard(NewFile& file, int dir_fd);

// A file that appears whole and locked, or not at all, owned by `owner`
// (given before it appears; -1: the process's own); with `sync`, synced
// with its directory before it returns. The descriptor stays open (and
// the lock held) until the caller closes it; -1 with errno on failure
// (EEXIST: the name is taken). `*left` turns true when a failure left the
// name behind (it could not be removed).
inline constexpr uid_t kOwnUser = static_cast<uid_t>(-1);
[[nodiscard]] int CreateWhole(int dir_fd, const std::string& name,
                              std::span<const std::uint8_t> bytes, bool sync,
                              uid_t owner = kOwnUser, bool* left = nullptr);

// Writes all of `bytes` at `offset`; false with errno.
[[nodiscard]] bool WriteAllAt(int fd, std::span<const std::uint8_t> bytes,
                              off_t offset);

void SyncDirectory(int dir_fd);

}  // namespace velk::posix
