// The main sequence: banner, help decision, usage screen, and the scan
// sequence with its path normalisation and switches. What it shows goes
// out through the reporter.
#include "scan/main_sequence.h"

#include "console/text_format.h"
#include "resident/memory_probe.h"
#include "scan/directory_walk.h"

namespace velk {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitOutOfHandles = 1;
constexpr int kExitBadPath = 3;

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

// A parameter that fills the whole path capacity was cut on its way in:
// what is left may name another directory ("////...x" cut to "////"), so
// it is refused rather than scanned. DOS command lines never come near.
bool FitsPathCapacity(const PathText& parameter) {
  return parameter.ByteSize() < PathText::kMaxBytes;
}

bool EnterScanRoot(Platform& platform, const PathText& scan_root) {
  platform.files.ChangeDirectory(scan_root);
  return platform.files.IoResult() == 0;
}

// Whether the scan path names a file that the platform lets a scan take
// alone. A path typed with a trailing separator names a directory.
bool NamesAFileAlone(Platform& platform, const PathText& scan_root) {
  DosFiles& files = platform.files;
  const PathRules rules = files.Rules();
  const PathText typed = platform.system.ParamStr(1);
  if (!rules.single_file || typed.Empty() ||
      typed.ByteAt(typed.ByteSize() - 1) == rules.separator) {
    return false;
  }
  const std::uint16_t attributes = files.GetAttributes(scan_root);
  return files.DosError() == 0 && (attributes & kAttrDirectory) == 0;
}

struct FilePath {
  PathText directory;
  ShortText name;
};

// A file's path split at its last separator (a byte that is never part
// of another character). Without one: the current directory, of the
// path's drive where paths have drives; a separator just after the root
// ("/GAME.EXE", "C:\GAME.EXE") stays with the directory.
FilePath SplitFilePath(const PathText& path, const PathRules& rules) {
  const std::span<const char> bytes = path.Bytes();
  std::size_t split = bytes.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == rules.separator) split = i;
  }
  const std::size_t root_bytes =
      rules.drives && bytes.size() >= 2 && bytes[1] == ':' ? 2 : 0;
  if (split == bytes.size()) {
    return {PathText::FromBytes(bytes.first(root_bytes)) + ".",
            ShortText::FromBytes(bytes.subspan(root_bytes))};
  }
  return {
      PathText::FromBytes(bytes.first(split == root_bytes ? split + 1 : split)),
      ShortText::FromBytes(bytes.subspan(split + 1))};
}

// For a scan path that names a file to scan alone: enters its directory
// and gives its name, for a walk of that one entry.
bool EnterFileDirectory(Platform& platform, const PathText& scan_root,
                        ShortText& name) {
  if (!NamesAFileAlone(platform, scan_root)) return false;
  const FilePath file = SplitFilePath(scan_root, platform.files.Rules());
  name = file.name;
  return !name.Empty() && EnterScanRoot(platform, file.directory);
}

// The scan path as typed, cut and stripped of one trailing separator, and
// upper-cased where the platform's names are.
PathText TypedScanRoot(const Platform& platform) {
  const PathRules rules = platform.files.Rules();
  PathText root = StripTrailingBackslash(platform.system.ParamStr(1), rules);
  // Upper-casing is for DOS, whose paths are far below 255 characters.
  if (rules.upper_case_scan_path)
    root = PathText(UpperCaseText(ShortText(root)));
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

void CallScanHook(const PathText& root, const PathRules& rules,
                  const ScanHooks& hooks) {
  const std::uint32_t drive = rules.drives ? root.CharAt(0).code : 0;
  if (drive == 'A' || drive == 'B') {
    hooks.floppy(static_cast<std::int16_t>(drive - 'A'));
  } else {
    hooks.disk();
  }
}

[[noreturn]] void RunScan(Platform& platform, Reporter& reporter,
                          const ScanHooks& hooks, const ScanOptions& preset) {
  DosFiles& files = platform.files;
  const PathRules rules = files.Rules();

  ScanCounters counters;
  const PathText start_directory = files.GetCurrentDirectory(0);
  PathText scan_root = TypedScanRoot(platform);

  ProbeMemory(platform, reporter);
  reporter.MemoryCheckPassed(scan_root);

  // A drive letter and colon alone would name that drive's current
  // directory; the scan of "C:" means its root.
  if (rules.drives && scan_root.Length() == 2) scan_root.AppendByte('\\');
  // A stale failure of the memory check must not be taken for this one.
  (void)files.IoResult();
  ShortText only;  // the file named as the scan path, if one is
  const bool entered = FitsPathCapacity(platform.system.ParamStr(1)) &&
                       (EnterScanRoot(platform, scan_root) ||
                        EnterFileDirectory(platform, scan_root, only));
  if (!entered) {
    if (files.OutOfHandles()) {
      reporter.OutOfHandles(files.GetCurrentDirectory(0));
      platform.system.Exit(kExitOutOfHandles);
    }
    reporter.BadPath(scan_root);
    platform.system.Exit(kExitBadPath);
  }
  scan_root = NormalisedScanRoot(platform);

  const ScanOptions options = WithPreset(ReadSwitches(platform.system), preset);
  reporter.ScanBegins(scan_root, options);
  CallScanHook(scan_root, rules, hooks);

  ScanDirectory(platform, reporter, scan_root, options, counters,
                only.Empty() ? nullptr : &only);
  reporter.ScanEnds(counters);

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

ScanOptions WithPreset(ScanOptions options, const ScanOptions& preset) {
  options.Remove = options.Remove || preset.Remove;
  options.Delete = options.Delete || preset.Delete;
  options.AllFiles = options.AllFiles || preset.AllFiles;
  return options;
}

void FloppyScanHook(std::int16_t) {}
void DiskScanHook() {}

void MainSequence(Platform& platform, Reporter& reporter,
                  const ScanHooks& hooks, const ScanOptions& preset) {
  reporter.Banner();
  if (IsHelpRequest(platform.system)) {
    reporter.Usage();
    platform.system.Exit(kExitDone);
  }
  RunScan(platform, reporter, hooks, preset);
}

}  // namespace velk
