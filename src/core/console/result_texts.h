// The texts of results that every reporter writes alike: the variant's
// name, the result words, the megabyte figure, the reasons an entry was
// not examined and the lines beside a result.
#pragma once

#include <cstdint>

#include "core/platform/diagnostic_line.h"
#include "core/platform/text.h"
#include "core/platform/verdict.h"

namespace velk {

// "Velkor." and the length in decimal, without leading zeros.
[[nodiscard]] ShortText VariantName(std::uint16_t variant_length);

// The result text of a verdict: empty for a clean file; otherwise the
// variant's name, followed by " removed!", " unknown variant!" or
// " repair failed!" where the check was asked to repair, or by
// " nothing changed!" for a program inside a container that -r or -d
// never touch; and by " delete failed!" where an erase was asked for
// and failed.
[[nodiscard]] ShortText DetectionText(const Verdict& verdict);

// The megabyte figure of the statistics: whole megabytes plus one, so it
// is never 0 (0 to 1,048,575 bytes give 1).
[[nodiscard]] std::int64_t MegabyteFigure(std::int64_t bytes);

// The text of a reason, as standard error shows it.
[[nodiscard]] const char* NotExaminedText(NotExaminedReason reason);

// Why a change asked of a member inside a container was not made; empty
// for kNone.
[[nodiscard]] const char* MemberNoteText(MemberNote note);

// The lines beside a result line: why a repair or an erase that was asked
// for was not made, where that is known.
void WriteDetectionDiagnostics(LineSink& sink, const PathText& path,
                               const Verdict& verdict);

}  // namespace velk
