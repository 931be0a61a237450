// The generic virus test.
#include "core/resident/generic_check.h"

#include "core/console/text_format.h"
#include "core/resident/bait_name.h"
#include "core/resident/bait_random.h"
#include "core/resident/bait_run.h"
#include "core/resident/file_utils.h"

namespace velk {

namespace {

constexpr std::int32_t kMinimumFreeSpace = 75000;
constexpr std::uint8_t kDriveC = 3;
// Names drawn for one bait before it counts as one that cannot be
// created: a directory that keeps taking the drawn names (they come from a
// clock-seeded generator, so they can be guessed) cannot hold the test.
constexpr int kMaxNameAttempts = 100;

struct BaitKind {
  BaitNamePattern name;
  bool exe;
};

// COM: 10001 to 25000. EXE: 2 to 1501 above the number before, attempt
// after attempt.
std::int32_t NextBaitNumber(const BaitKind& kind, std::int32_t number,
                            BaitRandom& random) {
  if (kind.exe) return number + 2 + random.Random(1500);
  return 10001 + random.Random(15000);
}

// Draws names until one is free, then runs the bait under it; a name
// taken at the create counts as taken and the drawing goes on.
std::int32_t TestBait(Platform& platform, BaitRandom& random,
                      const BaitKind& kind, std::int32_t& number,
                      ShortText& name) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    number = NextBaitNumber(kind, number, random);
    name = BaitName(kind.name, number, random);
    if (FileExists(platform, PathText(name))) continue;
    const BaitRun run =
        PlaceAndRunBait(platform, random, kind.exe, name, number);
    if (!run.name_taken) return run.Growth;
  }
  return 0;
}

// A ".COM" file beside the EXE bait, or else beside the program itself,
// and its size: the EXE bait's twin first, the program's twin when that
// one is empty or unreadable.
void CheckCompanion(Platform& platform, const ShortText& exe_name,
                    BaitFindings& findings) {
  const PathText bait_twin = ComTwinOf(platform, PathText(exe_name));
  // An own path that was never saved names no file, so it has no twin
  // (expanded, it would name the current directory's).
  const PathText own_path = ParamOrOwnPath(platform, 0);
  const bool own_known = !own_path.Empty();
  const PathText own_twin =
      own_known ? ComTwinOf(platform, own_path) : PathText();
  findings.companion = FileExists(platform, bait_twin) ||
                       (own_known && FileExists(platform, own_twin));
  if (!findings.companion) return;
  findings.companion_size = FileSizeOf(platform, bait_twin);
  if (findings.companion_size == 0 && own_known) {
    findings.companion_size = FileSizeOf(platform, own_twin);
  }
}

// The test proper, in the baits' place.
ShortText TestInBaitPlace(Platform& platform, bool floppy_boot,
                          char current_drive) {
  // On the host: the file system of the baits' place.
  if (platform.files.FreeSpace(kDriveC) < kMinimumFreeSpace) {
    return kTestSkipped;
  }

  BaitRandom random;
  random.Seed(platform.system.GetTime());

  // Where paths carry no drive, the baits go into the current directory
  // by their bare names.
  const bool drives = platform.files.Rules().drives;
  const char override_drive = floppy_boot && drives ? current_drive : '\0';
  const BaitKind com{{drives ? "C:" : "", "BQTX", ".COM", override_drive},
                     false};
  const BaitKind exe{{drives ? "c:" : "", "WeZN", ".EXE", override_drive},
                     true};

  BaitFindings findings;
  std::int32_t number = 0;
  ShortText name;
  findings.com_growth = TestBait(platform, random, com, number, name);
  findings.exe_growth = TestBait(platform, random, exe, number, name);
  CheckCompanion(platform, name, findings);
  return GenericTestText(findings);
}

// Should the program end during the test, the place is left even so.
void LeaveBaitPlaceAtExit(void* place) {
  static_cast<BaitPlace*>(place)->LeaveBaitPlace();
}

}  // namespace

ShortText GenericTestText(const BaitFindings& findings) {
  ShortText parts;
  if (findings.com_growth > 0) {
    parts.Append("COM=");
    parts.Append(DottedNumberPadded(findings.com_growth));
  }
  if (findings.exe_growth > 0) {
    if (!parts.Empty()) parts.Append("/");
    parts.Append("EXE=");
    parts.Append(DottedNumberPadded(findings.exe_growth));
    parts.Append(" ");
  }
  if (findings.companion) {
    if (!parts.Empty()) parts.Append("/");
    parts.Append("Companion");
    if (findings.companion_size > 0) {
      parts.Append("=");
      parts.Append(DottedNumberPadded(findings.companion_size));
    }
  }
  if (parts.Empty()) return kTestPassed;
  ShortText result("Type: ");
  result.Append(RemoveSpaces(parts));
  result.Append(" Virus");
  return result;
}

ShortText RunGenericTest(Platform& platform, const GenericTestState& state) {
  const char current_drive = platform.files.GetCurrentDirectory(0).ByteAt(0);
  const std::uint8_t boot_drive = BootDrive(platform);
  const bool floppy_boot = boot_drive < 3;
  if (floppy_boot && state.SkipTestOnFloppyBoot) return kTestSkipped;
  // Without a place of their own (DOS) the baits go to the current
  // directory; a place that cannot be made cannot hold the test.
  BaitPlace* const place = platform.bait_place;
  if (place != nullptr) {
    if (!place->EnterBaitPlace()) return kTestSkipped;
    platform.system.RegisterExitProc(&LeaveBaitPlaceAtExit, place);
  }
  const ShortText result =
      TestInBaitPlace(platform, floppy_boot, current_drive);
  if (place != nullptr) {
    platform.system.UnregisterExitProc(&LeaveBaitPlaceAtExit, place);
    place->LeaveBaitPlace();
  }
  return result;
}

}  // namespace velk
