// The verdict on one program: what the check found and what became of
// it. A value, not a text: the reporter turns it into the result line.
#pragma once

#include <cstdint>

namespace velk {

// Why an entry met by the walk could not be examined. The screen shows
// nothing of it; the host names it on standard error.
enum class NotExaminedReason : std::uint8_t {
  kUnreadable,    // cannot be opened or read
  kVanished,      // gone, or another file, between the listing and the check
  kPathTooLong,   // its full path passes the path limit
  kLocked,        // another run held it for longer than the wait
  kSymbolicLink,  // a symbolic link met in the walk: never followed (host)
  // Inside archives and disk images (a host extension):
  kNoReader,        // a container of a format no reader here can open
  kNoLibrary,       // an archive whose reader, a library, cannot be loaded
  kUndecodable,     // a member whose method no reader decodes, or bad data
  kEncrypted,       // a member that is encrypted
  kDamaged,         // the container's own structure is broken from here on
  kTooDeep,         // a container nested past the depth limit
  kTooLarge,        // a container member too large to be opened in memory
  kTooMany,         // members past the member limit of a container
  kInflatesTooFar,  // decoding would pass the byte or ratio limit
  // What an interrupted repair of the host left (a temporary copy, a
  // recovery record): kept, or, with the remove switch, cleared up.
  kRepairLeftover,
  kRepairLeftoverCleared,
};

enum class Outcome : std::uint8_t {
  kClean,           // no entry point, or the rule failed
  kNotExamined,     // could not be opened or read: see the reason
  kFound,           // infected; nothing was asked of the file
  kRemoved,         // the body was cut off and the header repaired
  kUnknownVariant,  // infected by a body of a length no repair knows
  kRepairFailed,    // a known variant whose repair could not be carried out
  kInContainer,     // infected inside a container that was not rewritten
  kNoMemory,        // no work block: the program ends with error 203
};

// What became of the erase that the delete switch asks for.
enum class Erasure : std::uint8_t {
  kNotAsked,  // no delete switch, or nothing to erase
  kErased,    // the file's name in the tree is gone (host)
  kFailed,    // the file could not be erased: it is still there (host)
  kByName,    // the erase by name follows the result line (DOS)
};

// Why a repair or an erase that was asked for was not made, where the
// host saw what stood in its way (kRepairFailed, or Erasure::kFailed).
enum class Hindrance : std::uint8_t {
  kNone,
  kLockedElsewhere,  // another process holds a lock on the file
  kRecordNameTaken,  // something else stands under the repair record's name
};

// Why a change that -r or -d asked of a member inside a container was not
// made (the host names it on standard error and in the records).
enum class MemberNote : std::uint8_t {
  kNone,
  kNotRewritten,   // a kind of container that is never rewritten
  kTooLarge,       // a container past the size that is rewritten
  kHardLinked,     // a container with other names: an exchange would split
  kPrefixNotKept,  // the bytes before the archive would not be kept
  kEncrypted,      // the member is encrypted
  kRefused,        // the container's structure keeps it from a rewrite
  kChanged,        // the container changed since it was checked
  kWriteFailed,    // the new container could not be written or exchanged
};

struct Verdict {
  Outcome outcome = Outcome::kClean;
  // The number of bytes from the entry point to the end of the file (at
  // most the 5,001 read): the variant's name.
  std::uint16_t VariantLength = 0;
  // Why the file was not examined (kNotExamined only).
  NotExaminedReason reason = NotExaminedReason::kUnreadable;
  Erasure erasure = Erasure::kNotAsked;
  Hindrance hindrance = Hindrance::kNone;
  // The remove switch could repair it: a variant of a known length in a
  // program with the MZ header. A note on the file, not part of what
  // became of it: verdicts compare without it.
  bool repairable = false;
  // A member inside a container: why what was asked of it was not done.
  // A note too, not part of what became of it.
  MemberNote note = MemberNote::kNone;

  [[nodiscard]] constexpr bool Infected() const {
    return outcome != Outcome::kClean && outcome != Outcome::kNotExamined &&
           outcome != Outcome::kNoMemory;
  }
  friend constexpr bool operator==(const Verdict& a, const Verdict& b) {
    return a.outcome == b.outcome && a.VariantLength == b.VariantLength &&
           a.reason == b.reason && a.erasure == b.erasure;
  }
};

}  // namespace velk
