// File and path helpers of the resident checks.
#include "core/resident/file_utils.h"

#include "core/console/text_format.h"

namespace velk {

namespace {

constexpr std::uint16_t kGetBootDrive = 0x3305;
constexpr std::uint8_t kAnyEntry = 0x3F;  // every attribute bit but none
constexpr std::size_t kDosDirectoryLimit = 67;
constexpr std::size_t kDosBaseLimit = 8;

bool HasWildcard(const PathText& name) {
  for (const char c : name.Bytes()) {
    if (c == '?' || c == '*') return true;
  }
  return false;
}

// Separators and "." are ASCII, so a byte scan never lands inside a
// multi-byte character.
bool EndsDirectory(char c, const PathRules& rules) {
  return c == rules.separator || (rules.drives && c == ':');
}

}  // namespace

PathText CutForDos(const PathText& path, const PathRules& rules) {
  PathText cut = path;
  cut.Truncate(rules.param_limit);
  return cut;
}

std::uint8_t BootDrive(Platform& platform) {
  Registers regs;
  regs.ax = kGetBootDrive;
  platform.system.Intr(0x21, regs);
  // A DOS without the subfunction changes AL.
  if (regs.Al() == 0x05) return regs.Dl();
  const ShortText comspec = platform.system.Environment("COMSPEC");
  if (comspec.Length() >= 2 && comspec.CharAt(1).code == ':') {
    const std::uint32_t letter = UpCaseGerman(comspec.CharAt(0).code);
    return static_cast<std::uint8_t>(letter - 64u);
  }
  return 3;
}

bool FileExists(Platform& platform, const PathText& name) {
  DosFiles& files = platform.files;
  SearchRec rec;
  files.FindFirst(CutForDos(name, files.Rules()), kAnyEntry, rec);
  const bool found = files.DosError() == 0;
  files.FindClose(rec);
  // A pattern may match entries, but it names none of them.
  return found && !HasWildcard(name);
}

PathText ComTwinOf(Platform& platform, const PathText& path) {
  const PathRules rules = platform.files.Rules();
  const PathText full =
      CutForDos(platform.files.ExpandPath(CutForDos(path, rules)), rules);
  const auto bytes = full.Bytes();
  std::size_t base_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (EndsDirectory(bytes[i], rules)) base_start = i + 1;
  }
  std::size_t base_end = base_start;
  while (base_end < bytes.size() && bytes[base_end] != '.') ++base_end;

  PathText directory = PathText::FromBytes(bytes.first(base_start));
  PathText base =
      PathText::FromBytes(bytes.subspan(base_start, base_end - base_start));
  // The 8.3 limits hold where names are DOS names.
  if (rules.drives) {
    directory.Truncate(kDosDirectoryLimit);
    base.Truncate(kDosBaseLimit);
  }
  PathText twin = directory;
  twin.Append(base);
  twin.Append(".COM");
  return CutForDos(twin, rules);
}

PathText ParamOrOwnPath(Platform& platform, std::int16_t n) {
  if (n <= 0) return platform.shared.OwnPath;
  return platform.system.ParamStr(static_cast<std::uint16_t>(n));
}

std::int32_t FileSizeOf(Platform& platform, const PathText& name) {
  DosFiles& files = platform.files;
  const FileHandle file = files.Open(CutForDos(name, files.Rules()),
                                     platform.shared.DefaultOpenMode);
  if (file == kNoFile) {
    (void)files.IoResult();  // the failure is the answer 0, nothing more
    return 0;
  }
  const std::int32_t size = files.FileSize(file);
  files.Close(file);
  return size;
}

}  // namespace velk
