// The texts of results, shared by the reporters.
#include "core/console/result_texts.h"

#include <cstddef>

namespace velk {
namespace {

// Turns the enumerated results of a check into fixed English wording. DetectionText joins the
// variant's name, this suffix and the word of a failed erase into one result text, while
// WriteDetectionDiagnostics sends the reasons to a line sink, either one line built from a member
// note or up to two lines for a failed repair and erase. The switches list their values without a
// default, so a compiler can warn when a new one is added, and the return after each switch covers
// a value outside the list.
const char* SuffixOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRemoved:
      return " removed!";
    case Outcome::kUnknownVariant:
      return " unknown variant!";
    case Outcome::kRepairFailed:
      return " repair failed!";
    case Outcome::kInContainer:
      return " nothing changed!";
    // These outcomes add no words: an infected verdict with kFound shows the variant's name alone,
    // such as "Velkor.438".
    case Outcome::kClean:
    case Outcome::kNotExamined:
    case Outcome::kFound:
    case Outcome::kNoMemory:
      break;
  }
  return "";
}

}  // namespace

ShortText VariantName(std::uint16_t variant_length) {
  // Five digits hold the largest 16-bit value, 65535.
  char digits[5];
  std::size_t n = 0;
  std::uint16_t v = variant_length;
  // The digits come out last first: 438 stores 8, 3, 4, and the loop below reads them backwards.
  // Testing at the end gives a length of 0 its one digit.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<std::uint16_t>(v / 10);
  } while (v != 0);
  ShortText name("Velkor.");
  while (n > 0) name.AppendByte(digits[--n]);
  return name;
}

ShortText DetectionText(const Verdict& verdict) {
  if (!verdict.Infected()) return {};
  ShortText text = VariantName(verdict.VariantLength);
  text.Append(SuffixOf(verdict.outcome));
  // Independent of the outcome, so both failures can stand in one text: "Velkor.438 repair failed!
  // delete failed!".
  if (verdict.erasure == Erasure::kFailed) text.Append(" delete failed!");
  return text;
}

const char* NotExaminedText(NotExaminedReason reason) {
  switch (reason) {
    case NotExaminedReason::kUnreadable:
      return "cannot be read, not examined";
    case NotExaminedReason::kVanished:
      return "changed or vanished before the check, not examined";
    case NotExaminedReason::kPathTooLong:
      return "path too long, not examined";
    case NotExaminedReason::kLocked:
      return "in use by another run, not examined";
    case NotExaminedReason::kSymbolicLink:
      return "symbolic link, not followed";
    case NotExaminedReason::kNoReader:
      return "archive of a format that cannot be read, not examined";
    case NotExaminedReason::kNoLibrary:
      return "archive library not available, not examined";
    case NotExaminedReason::kUndecodable:
      return "cannot be decoded, not examined";
    case NotExaminedReason::kEncrypted:
      return "encrypted, not examined";
    case NotExaminedReason::kDamaged:
      return "damaged, the rest not examined";
    case NotExaminedReason::kTooDeep:
      return "nested too deep, not examined";
    case NotExaminedReason::kTooLarge:
      return "too large to open inside a container, not examined";
    case NotExaminedReason::kTooMany:
      return "too many members, the rest not examined";
    case NotExaminedReason::kInflatesTooFar:
      return "inflates past the limit, the rest not examined";
    case NotExaminedReason::kRepairLeftover:
      return "left by an interrupted repair, kept";
    case NotExaminedReason::kRepairLeftoverCleared:
      return "left by an interrupted repair, cleared up";
  }
  return "not examined";
}

const char* MemberNoteText(MemberNote note) {
  switch (note) {
    case MemberNote::kNone:
      break;
    case MemberNote::kNotRewritten:
      return "this kind of container is not rewritten";
    case MemberNote::kTooLarge:
      return "container too large to be rewritten";
    case MemberNote::kHardLinked:
      return "the container has other hard links";
    case MemberNote::kPrefixNotKept:
      return "the bytes before the archive would not be kept";
    case MemberNote::kEncrypted:
      return "encrypted member";
    case MemberNote::kRefused:
      return "the container's structure keeps it from being rewritten";
    case MemberNote::kChanged:
      return "the container changed since it was checked";
    case MemberNote::kWriteFailed:
      return "the new container could not be written";
  }
  return "";
}

// The division drops the remainder before one is added, so an exact multiple goes up too:
// 1,048,576 bytes give 2, and 3,000,000 give 3.
std::int64_t MegabyteFigure(std::int64_t bytes) { return bytes / 1048576 + 1; }

namespace {

// "REASON, WHAT": the line of a change inside a container not made.
void WriteMemberNote(LineSink& sink, const PathText& path, MemberNote note,
                     const char* what) {
  // Zeroed, and filled only up to the byte before the last, so the text stays terminated and an
  // overlong one is cut. The longest pair of texts used here takes 81 characters.
  char line[128] = {};
  std::size_t n = 0;
  const char* const parts[] = {MemberNoteText(note), ", ", what};
  for (const char* part : parts) {
    for (; *part != '\0' && n + 1 < sizeof line; ++part) line[n++] = *part;
  }
  WriteDiagnostic(sink, path, line);
}

}  // namespace

void WriteDetectionDiagnostics(LineSink& sink, const PathText& path,
                               const Verdict& verdict) {
  // A note explains the repair and the erase together, so its single line replaces the separate
  // lines below.
  if (verdict.note != MemberNote::kNone) {
    const bool repair_failed = verdict.outcome == Outcome::kRepairFailed;
    const bool erase_failed = verdict.erasure == Erasure::kFailed;
    // The order matters: both failures must be tested before the repair alone, or the erase would
    // go unmentioned.
    const char* what =
        verdict.outcome == Outcome::kInContainer ? "nothing changed"
        : repair_failed && erase_failed          ? "not repaired, not erased"
        : repair_failed                          ? "not repaired"
                                                 : "not erased";
    WriteMemberNote(sink, path, verdict.note, what);
    return;
  }
  // One hindrance serves both failures. With kLockedElsewhere and both failed, two "locked by
  // another process" lines are written; kRecordNameTaken concerns the repair only, so the erase
  // line then reads "could not be erased".
  if (verdict.outcome == Outcome::kRepairFailed) {
    if (verdict.hindrance == Hindrance::kLockedElsewhere) {
      WriteDiagnostic(sink, path, "locked by another process, not repaired");
    } else if (verdict.hindrance == Hindrance::kRecordNameTaken) {
      WriteDiagnostic(sink, path,
                      "another entry in the way of the repair's record, "
                      "not repaired");
    } else {
      WriteDiagnostic(sink, path, "could not be repaired");
    }
  }
  if (verdict.erasure == Erasure::kFailed) {
    WriteDiagnostic(sink, path,
                    verdict.hindrance == Hindrance::kLockedElsewhere
                        ? "locked by another process, not erased"
                        : "could not be erased");
  }
}

}  // namespace velk
