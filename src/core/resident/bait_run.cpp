// One bait: written, run, measured and erased.
#include "core/resident/bait_run.h"

#include <array>
#include <span>

#include "core/console/text_format.h"
#include "core/resident/bait_image.h"
#include "core/resident/file_utils.h"

namespace velk {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The bait that exists at this moment. The program can end while one
// does (a critical error answered Q, Ctrl-Break at the error prompt); the
// exit procedure then removes it, so no bait outlives the program.
struct PendingBait {
  bool active = false;
  DosFiles* files = nullptr;
  FileHandle file = kNoFile;
  PathText path;
};
PendingBait pending_bait;

void RemoveBait(DosFiles& files, const PathText& path);

void RemovePendingBait(void* context) {
  auto& pending = *static_cast<PendingBait*>(context);
  if (!pending.active) return;
  pending.active = false;
  if (pending.file != kNoFile) pending.files->Close(pending.file);
  RemoveBait(*pending.files, pending.path);
}

// Lays the bait out in the open file: header, filler, stub, last byte,
// then the true size fields of the header.
void WriteBait(DosFiles& files, FileHandle file, BaitRandom& random,
               bool with_header, std::uint8_t filler, std::int32_t target) {
  const std::array<std::uint8_t, kBaitHeaderSize> header = BaitHeader();
  const std::array<std::uint8_t, kBaitStubSize> stub = BaitStub();
  if (with_header) (void)files.Write(file, Bytes(header), nullptr);
  const std::uint16_t count = random.Random(8);
  for (std::uint16_t i = 0; i < count; ++i) {
    (void)files.Write(file, Bytes(&filler, 1), nullptr);
  }
  (void)files.Write(file, Bytes(stub), nullptr);
  // The gap up to the last byte is left to the file system.
  files.Seek(file, target - 1);
  (void)files.Write(file, Bytes(&filler, 1), nullptr);
  if (with_header) {
    const MzSizeFields fields = SizeFieldsFor(files.FileSize(file));
    const std::array<std::uint8_t, 4> words = {
        static_cast<std::uint8_t>(fields.last_page_bytes & 0xFFu),
        static_cast<std::uint8_t>(fields.last_page_bytes >> 8),
        static_cast<std::uint8_t>(fields.pages & 0xFFu),
        static_cast<std::uint8_t>(fields.pages >> 8)};
    files.Seek(file, static_cast<std::int32_t>(kMzLastPageOffset));
    (void)files.Write(file, Bytes(words), nullptr);
  }
}

// Size of the bait after its run; 0 when it cannot be opened.
std::int32_t MeasuredSize(Platform& platform, const PathText& path) {
  DosFiles& files = platform.files;
  const FileHandle file = files.Open(path, platform.shared.DefaultOpenMode);
  if (file == kNoFile) return 0;
  const std::int32_t size = files.FileSize(file);
  files.Close(file);
  return size;
}

// Empties the bait before erasing it, so that nothing of an infected bait
// stays readable in the freed clusters. Create never follows a link.
void RemoveBait(DosFiles& files, const PathText& path) {
  const FileHandle file = files.Create(path);
  if (file != kNoFile) files.Close(file);
  files.Erase(path);
}

}  // namespace

BaitRun PlaceAndRunBait(Platform& platform, BaitRandom& random,
                        bool with_header, const ShortText& name,
                        std::int32_t target) {
  DosFiles& files = platform.files;
  DosSystem& system = platform.system;
  const ShortText upper = UpperCaseGerman(name);
  const PathText path = CutForDos(PathText(upper), files.Rules());
  const std::uint8_t filler = DrawFillerByte(random);

  BaitRun run;
  // Exclusive: a name another program took since it was drawn is never
  // cut or written through (nor a link of that name followed).
  const FileHandle file = files.CreateNew(path);
  if (file == kNoFile) {
    run.name_taken = files.IoResult() == kErrFileExists;
    return run;
  }
  pending_bait = {true, &files, file, path};
  system.RegisterExitProc(RemovePendingBait, &pending_bait);
  WriteBait(files, file, random, with_header, filler, target);
  files.SetTimeStamp(file, PackTime(DrawBaitStamp(random)));
  files.Close(file);
  pending_bait.file = kNoFile;

  // The child runs under the vectors the system had before this program.
  system.SwapVectors();
  system.Exec(path, "-?");
  system.SwapVectors();

  files.SetAttributes(path, 0);
  run.Growth = MeasuredSize(platform, path) - target;
  RemoveBait(files, path);
  pending_bait.active = false;
  // Taken back, or every bait run would leave one on the list.
  system.UnregisterExitProc(RemovePendingBait, &pending_bait);
  if (run.Growth == 0 && FileExists(platform, path)) run.Growth = target;
  // Errors of the writes and the removal are not looked at; none may stay
  // pending for the next step that polls the I/O result.
  (void)files.IoResult();
  return run;
}

}  // namespace velk
