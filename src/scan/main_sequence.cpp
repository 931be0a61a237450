// The main sequence: banner, help decision, usage screen, and the scan
// sequence with its path normalisation, switches and scan title.
#include "scan/main_sequence.h"

#include "console/coloured_line.h"
#include "console/text_format.h"
#include "platform/display_name.h"
#include "resident/memory_probe.h"
#include "scan/directory_walk.h"
#include "platform/scan_counters.h"
#include "platform/scan_options.h"
#include "scan/statistics.h"

namespace velk {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitBadPath = 3;

// Texts with a block mark are written as the two pieces around it, since
// the mark's bytes depend on the target's character set.
struct MarkedText {
  const char* before;
  const char* after;
};

constexpr MarkedText kBannerTitle = {
    "Velkscan - Velkor Virus Detector and Remover ", " Version 1.21"};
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
    "-d /d              Deletes infected files. Undeleteable! No query is made!",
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

// `before` null: the text has no mark.
ShortText Marked(const MarkedText& text) {
  if (text.before == nullptr) return text.after;
  ShortText t(text.before);
  t.Append(kBlockMark);
  t.Append(text.after);
  return t;
}

void WriteTitle(ConsoleIo& console, const ShortText& text) {
  WriteColouredLine(console, TitleBar(text, console));
}

// The upper-cased second character of a parameter; 0 when it is shorter.
std::uint32_t SecondCharacter(const PathText& parameter) {
  if (parameter.Length() < 2) return 0;
  const std::uint32_t c = parameter.CharAt(1).code;
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

bool IsHelpRequest(const DosSystem& system) {
  if (system.ParamCount() == 0) return true;
  return SecondCharacter(system.ParamStr(1)) == '?';
}

[[noreturn]] void ShowUsage(Platform& platform) {
  ConsoleIo& console = platform.console;
  WriteTitle(console, "Usage and parameters");
  console.WriteLine();
  for (const char* line : kUsagePlainLines) {
    console.Write(line);
    console.WriteLine();
  }
  console.WriteLine();
  WriteTitle(console, "Detects und removes the following variants");
  for (const MarkedText& line : kVariantLines) {
    WriteColouredLine(console, Marked(line));
  }
  console.WriteLine();
  platform.system.Exit(kExitDone);
}

// A parameter that fills the whole path capacity was cut on its way in:
// what is left may name another directory ("////...x" cut to "////"), so
// it is refused rather than scanned. DOS command lines never come near.
bool FitsPathCapacity(const PathText& parameter) {
  return parameter.ByteSize() < PathText::kMaxBytes;
}

bool EnterScanRoot(Platform& platform, const PathText& scan_root) {
  if (!FitsPathCapacity(platform.system.ParamStr(1))) return false;
  platform.files.ChangeDirectory(scan_root);
  return platform.files.IoResult() == 0;
}

// The scan path as typed, cut and stripped of one trailing separator, and
// upper-cased where the platform's names are.
PathText TypedScanRoot(const Platform& platform) {
  const PathRules rules = platform.files.Rules();
  PathText root = StripTrailingBackslash(platform.system.ParamStr(1), rules);
  // Upper-casing is for DOS, whose paths are far below 255 characters.
  if (rules.upperCaseScanPath) root = PathText(UpperCaseText(ShortText(root)));
  return root;
}

// The walk's start after the change: "C:" for a DOS root, "C:\DIR"
// otherwise; on the host the canonical path, the root "/" held as "".
PathText NormalisedScanRoot(Platform& platform) {
  PathText root = platform.files.GetCurrentDirectory(0);
  const PathRules rules = platform.files.Rules();
  if (rules.drives) {
    if (root.Length() == 3) root.Truncate(2);
  } else if (root == "/") {
    root.Clear();
  }
  return root;
}

// A path shown in `room` characters of a line, its middle cut out as on
// the progress line, so that what follows it (a quote, the scope, the
// bar's frame) is never cut off at the text limit. DOS paths always fit.
ShortText Fitted(const PathText& path, std::size_t room) {
  return ShortenPath(DisplayName(path), static_cast<std::uint8_t>(room - 1));
}

ShortText ScanTitle(const PathText& root, const PathRules& rules,
                    const ScanOptions& options) {
  const ShortText scope(options.AllFiles ? "(All files)" : "(EXE, COM, OV?)");
  ShortText title;
  if (rules.drives) {
    title = ShortText(root.Left(2));
  } else if (root.Empty()) {
    title = "/";
  } else {
    title = Fitted(root, ShortText::kMaxChars - kTitleBarFrameChars - 1 -
                             scope.Length());
  }
  title.Append(" ");
  title.Append(scope);
  return title;
}

void CallScanHook(const PathText& root, const PathRules& rules,
                  const ScanHooks& hooks) {
  const std::uint32_t drive = rules.drives ? root.CharAt(0).code : 0;
  if (drive == 'A' || drive == 'B') {
    hooks.floppy(static_cast<std::int16_t>(drive - 'A'));
  } else {
    hooks.disk();
  }
}

[[noreturn]] void RunScan(Platform& platform, const ScanHooks& hooks) {
  ConsoleIo& console = platform.console;
  DosFiles& files = platform.files;
  const PathRules rules = files.Rules();

  ScanCounters counters;
  const PathText start_directory = files.GetCurrentDirectory(0);
  PathText scan_root = TypedScanRoot(platform);

  ProbeMemory(platform);

  ShortText memory_line(kBlockMark);
  memory_line.Append(" Memory check passed! Now scanning \"");
  memory_line.Append(
      Fitted(scan_root, ShortText::kMaxChars - memory_line.Length() - 1));
  memory_line.Append("\"");
  WriteColouredLine(console, memory_line);
  console.WriteLine();

  // A drive letter and colon alone would name that drive's current
  // directory; the scan of "C:" means its root.
  if (rules.drives && scan_root.Length() == 2) scan_root.AppendByte('\\');
  // A stale failure of the memory check must not be taken for this one.
  (void)files.IoResult();
  if (!EnterScanRoot(platform, scan_root)) {
    console.Write("FATAL ERROR: Invalid drive or path: ");
    console.Write(DisplayName(scan_root));
    console.WriteLine();
    platform.system.Exit(kExitBadPath);
  }
  scan_root = NormalisedScanRoot(platform);

  const ScanOptions options = ReadSwitches(platform.system);
  WriteTitle(console, ScanTitle(scan_root, rules, options));
  CallScanHook(scan_root, rules, hooks);

  ScanDirectory(platform, scan_root, options, counters);
  console.ClearToLineEnd();
  console.WriteLine();
  PrintStatistics(console, counters);

  files.ChangeDirectory(start_directory);
  (void)files.IoResult();
  platform.system.Exit(kExitDone);
}

}  // namespace

ScanOptions ReadSwitches(const DosSystem& system) {
  ScanOptions options;
  for (std::uint16_t index = 2; index <= 3; ++index) {
    switch (SecondCharacter(system.ParamStr(index))) {
      case 'R':
      case 'K':
        options.Remove = true;
        break;
      case 'D':
        options.Delete = true;
        break;
      case 'A':
        options.AllFiles = true;
        break;
      default:
        break;
    }
  }
  return options;
}

void FloppyScanHook(std::int16_t) {}
void DiskScanHook() {}

void MainSequence(Platform& platform, const ScanHooks& hooks) {
  ConsoleIo& console = platform.console;
  console.WriteLine();
  WriteTitle(console, Marked(kBannerTitle));
  WriteColouredLine(console, kBannerLine);
  const bool help = IsHelpRequest(platform.system);
  console.WriteLine();
  if (help) ShowUsage(platform);
  RunScan(platform, hooks);
}

}  // namespace velk
