// The main sequence: banner, help decision, usage screen, and the scan
// sequence with its path normalisation and switches. What it shows goes
// out through the reporter.
#include "core/scan/main_sequence.h"

#include "core/console/text_format.h"
#include "core/resident/memory_probe.h"
#include "core/scan/directory_walk.h"

namespace velk {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitOutOfHandles = 1;
constexpr int kExitBadPath = 3;

// A path that fills the whole path capacity would be cut on its way in:
// what is left may name another directory ("////...x" cut to "////"), so
// it is refused rather than scanned. DOS command lines never come near.
bool FitsPathCapacity(const TypedPath& path) {
  return path.size() < PathText::kMaxBytes;
}

bool EnterScanRoot(Platform& platform, const PathText& scan_root) {
  platform.files.ChangeDirectory(scan_root);
  return platform.files.IoResult() == 0;
}

// Whether the scan path names a file that the platform lets a scan take
// alone. A path typed with a trailing separator names a directory.
bool NamesAFileAlone(Platform& platform, const PathText& typed,
                     const PathText& scan_root) {
  DosFiles& files = platform.files;
  const PathRules rules = files.Rules();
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
bool EnterFileDirectory(Platform& platform, const PathText& typed,
                        const PathText& scan_root, ShortText& name) {
  if (!NamesAFileAlone(platform, typed, scan_root)) return false;
  const FilePath file = SplitFilePath(scan_root, platform.files.Rules());
  name = file.name;
  return !name.Empty() && EnterScanRoot(platform, file.directory);
}

// The scan path as typed, cut and stripped of one trailing separator, and
// upper-cased where the platform's names are.
PathText TypedScanRoot(const Platform& platform, const PathText& typed) {
  const PathRules rules = platform.files.Rules();
  PathText root = StripTrailingBackslash(typed, rules);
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
    if (hooks.floppy != nullptr) {
      hooks.floppy(static_cast<std::int16_t>(drive - 'A'));
    }
  } else if (hooks.disk != nullptr) {
    hooks.disk();
  }
}

enum class PathEnd : std::uint8_t {
  kWalked,      // the walk covered the path's tree
  kStopped,     // a key, or a reader that went away, stopped the walk
  kNotEntered,  // the FATAL ERROR line named it
};

// One scan path: entered, titled and walked into `counters`. No handle
// left ends the program.
PathEnd ScanPath(Platform& platform, Reporter& reporter, const ScanHooks& hooks,
                 const Invocation& invocation, const TypedPath& path,
                 ScanCounters& counters) {
  DosFiles& files = platform.files;
  const PathRules rules = files.Rules();
  const PathText typed = PathText::FromBytes(path);
  PathText scan_root = TypedScanRoot(platform, typed);
  // A drive letter and colon alone would name that drive's current
  // directory; the scan of "C:" means its root.
  if (rules.drives && scan_root.Length() == 2) scan_root.AppendByte('\\');
  // A stale failure of the memory check, or of the way back from the last
  // path, must not be taken for this one.
  (void)files.IoResult();
  ShortText only;  // the file named as the scan path, if one is
  const bool entered = FitsPathCapacity(path) &&
                       (EnterScanRoot(platform, scan_root) ||
                        EnterFileDirectory(platform, typed, scan_root, only));
  if (!entered) {
    if (OutOfHandles(platform)) {
      reporter.OutOfHandles(files.GetCurrentDirectory(0));
      platform.system.Exit(kExitOutOfHandles);
    }
    reporter.BadPath(scan_root);
    return PathEnd::kNotEntered;
  }
  scan_root = NormalisedScanRoot(platform);
  const ScanOptions& options = invocation.options;
  reporter.ScanBegins(scan_root, options);
  CallScanHook(scan_root, rules, hooks);
  const bool covered =
      ScanDirectory(platform, reporter, scan_root, options, counters,
                    only.Empty() ? nullptr : &only, invocation.exclude);
  return covered ? PathEnd::kWalked : PathEnd::kStopped;
}

// Back to the directory the run began in, where a relative path was
// typed. When that fails, a later path is not looked for elsewhere.
bool ReturnTo(Platform& platform, const PathText& start_directory) {
  platform.files.ChangeDirectory(start_directory);
  return platform.files.IoResult() == 0;
}

[[noreturn]] void RunScan(Platform& platform, Reporter& reporter,
                          const Invocation& invocation,
                          const ScanHooks& hooks) {
  DosFiles& files = platform.files;
  const std::span<const TypedPath> paths = invocation.paths;
  ScanCounters counters;
  const PathText start_directory = files.GetCurrentDirectory(0);

  ProbeMemory(platform, reporter);
  reporter.MemoryCheckPassed(
      TypedScanRoot(platform, PathText::FromBytes(paths.front())));

  bool every_path_entered = true;
  bool at_start = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) at_start = at_start && ReturnTo(platform, start_directory);
    PathEnd end = PathEnd::kNotEntered;
    if (at_start) {
      end = ScanPath(platform, reporter, hooks, invocation, paths[i], counters);
    } else {
      reporter.BadPath(TypedScanRoot(platform, PathText::FromBytes(paths[i])));
    }
    if (end == PathEnd::kNotEntered) {
      // The one path of the run: nothing was scanned, as DOS ends it.
      if (paths.size() == 1) platform.system.Exit(kExitBadPath);
      every_path_entered = false;
    }
    if (end == PathEnd::kStopped) break;
  }
  reporter.ScanEnds(counters);

  files.ChangeDirectory(start_directory);
  (void)files.IoResult();
  platform.system.Exit(every_path_entered ? kExitDone : kExitBadPath);
}

[[noreturn]] void Sequence(Platform& platform, Reporter& reporter,
                           const Invocation& invocation,
                           const ScanHooks& hooks) {
  reporter.Banner();
  if (invocation.usage || invocation.paths.empty()) {
    reporter.Usage();
    platform.system.Exit(kExitDone);
  }
  RunScan(platform, reporter, invocation, hooks);
}

}  // namespace

void MainSequence(Platform& platform, Reporter& reporter,
                  const Invocation& invocation) {
  Sequence(platform, reporter, invocation, ScanHooks{});
}

void ScanHooks::MainSequence(Platform& platform, Reporter& reporter,
                             const Invocation& invocation,
                             const ScanHooks& hooks) {
  Sequence(platform, reporter, invocation, hooks);
}

}  // namespace velk
