// Plain DOS data: attributes, packed time stamps, search records,
// register sets, far pointers. Shared by both platform implementations.
#pragma once

#include <cstdint>

#include "core/platform/text.h"

namespace velk {

// Directory entry attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// DOS error codes and run-time I/O codes used by the program.
inline constexpr std::uint16_t kErrFileNotFound = 2;
inline constexpr std::uint16_t kErrPathNotFound = 3;
inline constexpr std::uint16_t kErrTooManyFiles = 4;
inline constexpr std::uint16_t kErrAccessDenied = 5;
inline constexpr std::uint16_t kErrInvalidHandle = 6;
inline constexpr std::uint16_t kErrInvalidDrive = 15;
// Another program holds the file (the host: another run's lock).
inline constexpr std::uint16_t kErrLockViolation = 33;
inline constexpr std::uint16_t kErrNoMoreFiles = 18;
inline constexpr std::uint16_t kErrFileExists = 80;
inline constexpr std::uint16_t kErrFailOnCritical = 83;  // answered Fail
inline constexpr std::uint16_t kErrDiskRead = 100;       // short read
inline constexpr std::uint16_t kErrDiskWrite = 101;      // short write
inline constexpr std::uint16_t kErrWriteProtect = 150;   // critical 0 failed
inline constexpr std::uint16_t kErrNotReady = 152;       // critical 2 failed
inline constexpr std::uint16_t kErrDeviceFault = 162;    // hardware failure

// Open-mode byte: access in bits 0-2, sharing 4-6, inheritance bit 7.
inline constexpr std::uint8_t kOpenReadOnly = 0;
inline constexpr std::uint8_t kOpenWriteOnly = 1;
inline constexpr std::uint8_t kOpenReadWrite = 2;
inline constexpr std::uint8_t kOpenAccessMask = 0x07;

// DOS packed time stamp, as the directory entry holds it.
struct PackedTime {
  std::uint16_t time = 0;  // hour 11-15, minute 5-10, seconds/2 0-4
  std::uint16_t date = 0;  // year-1980 9-15, month 5-8, day 0-4
  friend bool operator==(const PackedTime&, const PackedTime&) = default;
};

struct DateTime {
  std::uint16_t year = 1980;
  std::uint16_t month = 1;
  std::uint16_t day = 1;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

[[nodiscard]] constexpr DateTime UnpackTime(PackedTime packed) {
  DateTime t;
  t.year = static_cast<std::uint16_t>(1980 + (packed.date >> 9));
  t.month = static_cast<std::uint16_t>((packed.date >> 5) & 0x0F);
  t.day = static_cast<std::uint16_t>(packed.date & 0x1F);
  t.hour = static_cast<std::uint16_t>(packed.time >> 11);
  t.minute = static_cast<std::uint16_t>((packed.time >> 5) & 0x3F);
  t.second = static_cast<std::uint16_t>((packed.time & 0x1F) * 2);
  return t;
}

// Packs the fields; every field is masked to its width, as DOS's own
// packing does (a year before 1980 cannot be held and wraps).
[[nodiscard]] constexpr PackedTime PackTime(const DateTime& t) {
  PackedTime p;
  p.date = static_cast<std::uint16_t>((((t.year - 1980) & 0x7F) << 9) |
                                      ((t.month & 0x0F) << 5) | (t.day & 0x1F));
  p.time = static_cast<std::uint16_t>(((t.hour & 0x1F) << 11) |
                                      ((t.minute & 0x3F) << 5) |
                                      ((t.second / 2) & 0x1F));
  return p;
}

// The time stamp of a listed entry. DOS and the fake machine hold it
// packed; the host keeps its own time and converts it (a local-time
// conversion) only when somebody reads the stamp, which a scan never does.
class ListedStamp {
 public:
  using Convert = PackedTime (*)(std::int64_t source);

  constexpr ListedStamp() = default;
  constexpr ListedStamp(PackedTime packed)  // NOLINT: implicit by design
      : packed_(packed) {}
  // A stamp that `convert(source)` gives when it is first read.
  static constexpr ListedStamp Deferred(Convert convert, std::int64_t source) {
    ListedStamp stamp;
    stamp.convert_ = convert;
    stamp.source_ = source;
    return stamp;
  }

  constexpr operator PackedTime() const {  // NOLINT: implicit by design
    if (convert_ != nullptr) {
      packed_ = convert_(source_);
      convert_ = nullptr;
    }
    return packed_;
  }

 private:
  mutable PackedTime packed_;
  mutable Convert convert_ = nullptr;
  std::int64_t source_ = 0;
};

// The entry a find-first/find-next listing delivers. `listing` names the
// platform's own state of the search; the caller keeps the record between
// calls and hands it back unchanged.
struct SearchRec {
  std::uint8_t attribute = 0;
  std::int32_t size = 0;
  // What a host file has beyond a size capped at 2^31 - 1 bytes; always 0
  // on DOS. Counts in the run totals only.
  std::int64_t size_beyond_cap = 0;
  ListedStamp time;
  ShortText name;
  std::uint32_t listing = 0;
  // The host: the listing named this entry, and it was gone (or a link in
  // place of what was named) when it was looked at. Never set on DOS.
  bool vanished = false;
  // The host: the entry is a symbolic link, delivered only to a listing of
  // every entry so that the walk can name it; it is never followed. Never
  // set on DOS.
  bool link = false;
};

// Register set of an interrupt call.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  std::uint16_t si = 0, di = 0, bp = 0, ds = 0, es = 0;
  std::uint16_t flags = 0;
  [[nodiscard]] constexpr std::uint8_t Al() const {
    return static_cast<std::uint8_t>(ax);
  }
  [[nodiscard]] constexpr std::uint8_t Ah() const {
    return static_cast<std::uint8_t>(ax >> 8);
  }
  [[nodiscard]] constexpr std::uint8_t Dl() const {
    return static_cast<std::uint8_t>(dx);
  }
};

struct FarPointer {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

struct DosVersion {
  std::uint8_t major = 5;
  std::uint8_t minor = 0;
};

struct TimeOfDay {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

}  // namespace velk
