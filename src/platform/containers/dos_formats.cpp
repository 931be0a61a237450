// The DOS formats' readers, chosen by kind.
#include "platform/containers/dos_formats.h"

#include <vector>

#include "platform/containers/arc_reader.h"
#include "platform/containers/arj_reader.h"
#include "platform/containers/fat_volume.h"
#include "platform/containers/floppy_image.h"
#include "platform/containers/ms_compress.h"
#include "platform/containers/zoo_reader.h"

namespace velk::containers {
namespace {

// Tells DOS container kinds apart by their first bytes and hands a source to the reader of its
// kind, which reports to the visitor. SniffDosFormat never returns kArj or kMaybeSfx;
// ReadDosFormat takes those kinds too. A floppy image needs two steps: its sectors are decoded
// into memory, then walked as a FAT volume.
void ReadFloppy(ByteSource& source, const ContainerLimits& limits,
                MemberVisitor& visitor) {
  std::vector<std::uint8_t> image;
  const FloppyRead read =
      ReadFloppyImage(source, limits.held_member_bytes, image);
  if (read != FloppyRead::kRead) {
    visitor.Problem(
        "", read == FloppyRead::kTooLarge      ? NotExaminedReason::kTooLarge
            : read == FloppyRead::kUndecodable ? NotExaminedReason::kUndecodable
                                               : NotExaminedReason::kDamaged);
    return;
  }
  // The decoded size is reported before the volume is looked at, so the visitor can stop the work
  // here.
  if (visitor.Decoded(image.size()) == Visit::kStop) return;
  MemorySource sectors(image);
  const auto geometry = ReadFatGeometry(sectors);
  if (!geometry) {
    // The sectors of a disk that holds no FAT volume.
    visitor.Problem("", NotExaminedReason::kNoReader);
    return;
  }
  WalkFatVolume(sectors, *geometry, "", visitor);
}

}  // namespace

ContainerKind SniffDosFormat(std::span<const std::uint8_t> head,
                             std::uint64_t size) {
  // The first match wins when a head fits two formats; ARC, the one test that also takes the size,
  // comes last.
  if (IsMsCompress(head)) return ContainerKind::kMsCompress;
  if (IsFloppyImage(head)) return ContainerKind::kFloppy;
  if (IsZoo(head)) return ContainerKind::kZoo;
  if (LooksLikeArc(head, size)) return ContainerKind::kArc;
  return ContainerKind::kNone;
}

// True means that a reader was given the source, even if it then reported a problem; false, that
// none was.
bool ReadDosFormat(ContainerKind kind, ByteSource& source,
                   std::string_view name, const ContainerLimits& limits,
                   MemberVisitor& visitor) {
  switch (kind) {
    case ContainerKind::kArj:
      ReadArj(source, 0, limits.held_member_bytes, visitor);
      return true;
    case ContainerKind::kMaybeSfx:
      // The archive is read from the offset found inside the program, where a plain ARJ is read
      // from 0.
      if (const auto start = FindArjInProgram(source)) {
        ReadArj(source, *start, limits.held_member_bytes, visitor);
        return true;
      }
      return false;
    case ContainerKind::kArc:
      ReadArc(source, limits.held_member_bytes, visitor);
      return true;
    case ContainerKind::kMsCompress:
      ReadMsCompress(source, name, limits.held_member_bytes, visitor);
      return true;
    case ContainerKind::kZoo:
      ReadZoo(source, limits.held_member_bytes, visitor);
      return true;
    case ContainerKind::kFloppy:
      ReadFloppy(source, limits, visitor);
      return true;
    default:
      return false;
  }
}

}  // namespace velk::containers
