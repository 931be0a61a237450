// The console screen of the program.
#include "core/console/screen_reporter.h"

#include <cstddef>

#include "core/console/coloured_line.h"
#include "core/console/result_texts.h"
#include "core/console/text_format.h"
#include "core/platform/assert.h"
#include "core/platform/display_name.h"
#include "core/platform/encoding.h"
#include "core/platform/version.h"

namespace velk {
namespace {

// Texts with a block mark are written as the two pieces around it, since
// the mark's bytes depend on the target's character set.
struct MarkedText {
  const char* before;
  const char* after;
};

// The version number follows the mark's second piece.
constexpr MarkedText kBannerTitle = {
    "Velkscan - Velkor Virus Detector and Remover ", " Version "};
constexpr const char* kBannerLine =
    "Checks memory first, then scans a drive or directory for Velkor viruses.";

constexpr const char* kUsagePlainLines[] = {
    "usage: Velkscan drive:[\\path] [-r(emove)|-k(ill)|-d(elete)] [-?|/?] "
    "{-a(ll)}",
    "-? /?              Show this short help.",
    "Drive:  Drive:\\    Scanns recursivly the drive from the root directory.",
    "Drive:\\Path        Scanns recursivly the drive from the given directory.",
    ".                  Scanns recursivly the current directory.",
    "-a /a              Scann all files (*.*), default: .EXE, .COM & .OV?",
    "-d /d              Deletes infected files. Undeleteable! No query is "
    "made!",
    "-r /r -k /k        Remove/kill the virus from the infected files. NO "
    "QUERY!",
};

constexpr MarkedText kVariantLines[] = {
    {"     ", " Velkor.438.A/C/Unk (aka Nimbra.438), Velkor.434"},
    {"     ", " Velkor.666 (aka Skarn2.666)"},
    {nullptr,
     "     ? Should remove the 511 and 513 variants, but currently I have no"},
    {nullptr,
     "     ? samples. So please provide me these variants to improve this "
     "cleaner!"},
};

constexpr const char* kResidentMessageTail =
    " is already activ! Please reboot from a clean system disc!";

// The progress and result lines show a path in 46 characters (47 when
// shortened); the result column is 51 characters wide.
constexpr std::uint8_t kPathWidth = 46;
constexpr std::size_t kResultWidth = 51;
constexpr int kResultPadding = 43;

// `before` null: the text has no mark.
ShortText Marked(const MarkedText& text) {
  if (text.before == nullptr) return text.after;
  ShortText t(text.before);
  t.Append(kBlockMark);
  t.Append(text.after);
  return t;
}

// The path as the progress and result lines show it: control characters
// as "?", at most 47 characters.
ShortText ShownPath(const PathText& path) {
  return ShortenPath(DisplayName(path), kPathWidth);
}

// A path shown in `room` characters of a line, its middle cut out as on
// the progress line, so that what follows it (a quote, the scope, the
// bar's frame) is never cut off at the text limit. DOS paths always fit.
ShortText Fitted(const PathText& path, std::size_t room) {
  VELK_ASSERT(room >= 1 && room <= ShortText::kMaxChars + 1);
  return ShortenPath(DisplayName(path), static_cast<std::uint8_t>(room - 1));
}

// The drive letter and colon where paths have drives, never the
// directory; on the host the canonical root ("/" for the root itself).
ShortText ScanTitle(const PathText& root, const PathRules& rules,
                    const ScanOptions& options) {
  const ShortText scope(options.AllFiles ? "(All files)" : "(EXE, COM, OV?)");
  ShortText title;
  if (rules.drives) {
    title = ShortText(root.Left(2));
  } else if (root.Empty()) {
    title = "/";
  } else {
    title = Fitted(
        root, ShortText::kMaxChars - kTitleBarFrameChars - 1 - scope.Length());
  }
  title.Append(" ");
  title.Append(scope);
  return title;
}

}  // namespace

void PrintStatistics(ConsoleIo& console, const ScanCounters& counters) {
  WriteColouredLine(console, TitleBar("Statistics", console));
  console.Write(DottedNumber(counters.FilesChecked));
  console.Write(" files checked. ");
  console.Write(DottedNumber(MegabyteFigure(counters.BytesScanned)));
  console.Write(" MB scanned. ");
  console.Write(DottedNumber(counters.Infected));
  console.Write(" infected, ");
  console.Write(DottedNumber(counters.Cleaned));
  console.Write(" cleaned.");
  console.WriteLine();
  WriteColouredLine(
      console, TitleBar("Scanning finished! Have a virus free time!", console));
}

void ScreenReporter::WriteTitle(const ShortText& text) {
  WriteColouredLine(console_, TitleBar(text, console_));
}

// The banner, and the empty line with which both the usage screen and
// the scan begin.
void ScreenReporter::Banner() {
  path_shown_ = false;  // a run begins
  console_.WriteLine();
  ShortText title = Marked(kBannerTitle);
  title.Append(kProgramVersion);
  WriteTitle(title);
  WriteColouredLine(console_, kBannerLine);
  console_.WriteLine();
}

void ScreenReporter::Usage() {
  WriteTitle("Usage and parameters");
  console_.WriteLine();
  for (const char* line : kUsagePlainLines) {
    console_.Write(line);
    console_.WriteLine();
  }
  console_.WriteLine();
  WriteTitle("Detects und removes the following variants");
  for (const MarkedText& line : kVariantLines) {
    WriteColouredLine(console_, Marked(line));
  }
  console_.WriteLine();
}

void ScreenReporter::ProcessorTooOld() {
  console_.Write("\a");
  console_.WriteLine();
  console_.Write(
      "CPU-Test failed: Program requires Intel AT-80286 CPU or better!");
  console_.WriteLine();
}

void ScreenReporter::DosTooOld() {
  console_.Write("This program requires MS-DOS 3.30 or above!\a");
  console_.WriteLine();
}

void ScreenReporter::ResidentVariant(std::uint16_t variant_length) {
  ShortText message = VariantName(variant_length);
  message.Append(kResidentMessageTail);
  console_.Write(message);
  console_.WriteLine();
  console_.Write("\a");
  console_.WriteLine();
}

void ScreenReporter::GenericTestBegins() {
  console_.Write("Generic virus test: ");
}

void ScreenReporter::GenericTestResult(const ShortText& result) {
  WriteColouredLine(console_, result);
  console_.WriteLine();
}

void ScreenReporter::MemoryCheckPassed(const PathText& typed_root) {
  ShortText line(kBlockMark);
  line.Append(" Memory check passed! Now scanning \"");
  line.Append(Fitted(typed_root, ShortText::kMaxChars - line.Length() - 1));
  line.Append("\"");
  WriteColouredLine(console_, line);
  console_.WriteLine();
}

// The second and later paths of a run: the last line of the path before
// (a progress line on a terminal) is cleared and ended, as before the
// statistics.
void ScreenReporter::SetPathApart() {
  if (path_shown_) {
    console_.ClearToLineEnd();
    console_.WriteLine();
  }
  path_shown_ = true;
}

void ScreenReporter::BadPath(const PathText& root) {
  SetPathApart();
  console_.Write("FATAL ERROR: Invalid drive or path: ");
  console_.Write(DisplayName(root));
  console_.WriteLine();
}

void ScreenReporter::ScanBegins(const PathText& root,
                                const ScanOptions& options) {
  SetPathApart();
  WriteTitle(ScanTitle(root, rules_, options));
}

// Drawn in column 1 and left there by a carriage return, so the next
// progress or result line overwrites it.
void ScreenReporter::Progress(const PathText& path) {
  if (!console_.ProgressWanted()) return;
  console_.Write(ShownPath(path));
  console_.ClearToLineEnd();
  console_.Write("\r");
}

// The path and its padding in white: the result column of 51 characters,
// or, with full paths, the whole path padded the same way and followed by
// at least one space.
void ScreenReporter::WriteResultField(const PathText& path) {
  console_.SetForeground(kColourWhite);
  if (!full_paths_) {
    ShortText field = ShownPath(path);
    for (int i = 0; i < kResultPadding; ++i) field.AppendByte(' ');
    field.Truncate(kResultWidth);
    console_.Write(field);
    return;
  }
  const PathText shown = DisplayName(path);
  console_.Write(shown);
  const std::size_t width =
      shown.Length() < kResultWidth ? kResultWidth : shown.Length() + 1;
  ShortText padding;
  for (std::size_t column = shown.Length();
       column < width && column < shown.Length() + kResultPadding; ++column) {
    padding.AppendByte(' ');
  }
  console_.Write(padding);
}

void ScreenReporter::Detection(const PathText& path, const Verdict& verdict) {
  WriteResultField(path);
  console_.SetForeground(kColourYellow);
  console_.Write(DetectionText(verdict));
  console_.WriteLine();
  console_.SetForeground(kColourLightGrey);
  if (diagnostics_ != nullptr) {
    WriteDetectionDiagnostics(*diagnostics_, path, verdict);
  }
}

// "velkscan: PATH: reason" beside the screen, the path as every line
// shows a name.
void ScreenReporter::NotExamined(const PathText& path,
                                 NotExaminedReason reason) {
  if (diagnostics_ != nullptr) {
    WriteDiagnostic(*diagnostics_, path, NotExaminedText(reason));
  }
}

// The last progress line, whose cursor stands in column 1, is cleared
// before the statistics.
void ScreenReporter::ScanEnds(const ScanCounters& counters) {
  console_.ClearToLineEnd();
  console_.WriteLine();
  PrintStatistics(console_, counters);
}

void ScreenReporter::OutOfHandles(const PathText& directory) {
  console_.Write("FATAL ERROR: Too many open files in ");
  console_.Write(DisplayName(directory));
  console_.ClearToLineEnd();
  console_.WriteLine();
}

// "Program error 203 at 0000:0000.": three decimal digits, the address
// in hexadecimal.
void ScreenReporter::RunError(std::uint16_t code, FarPointer address) {
  ShortText line("Program error ");
  line.AppendByte(static_cast<char>('0' + code / 100 % 10));
  line.AppendByte(static_cast<char>('0' + code / 10 % 10));
  line.AppendByte(static_cast<char>('0' + code % 10));
  line.Append(" at ");
  line.Append(HexText(address.segment, 4));
  line.Append(":");
  line.Append(HexText(address.offset, 4));
  line.Append(".");
  console_.Write(line);
  console_.WriteLine();
}

void ScreenReporter::Interrupted() {
  console_.Write("^C");
  console_.WriteLine();
}

}  // namespace velk
