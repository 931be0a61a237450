// The DOS formats' readers, chosen by kind.
#include "host/containers/dos_formats.h"

#include <cstring>
#include <vector>

#include "host/containers/arc_reader.h"
#include "host/containers/arj_reader.h"
#include "host/containers/fat_volume.h"
#include "host/containers/floppy_image.h"
#include "host/containers/ms_compress.h"
#include "host/containers/squeezed_file.h"
#include "host/containers/zoo_reader.h"

namespace velk::containers {
namespace {

// Decodes the whole image into memory first, then walks it as a FAT volume; each way out before
// the walk leaves no member visited.
void ReadFloppy(ByteSource& source, const ContainerLimits& limits,
                MemberVisitor& visitor) {
  std::vector<std::uint8_t> image;
  const FloppyRead read =
      ReadFloppyImage(source, limits.held_member_bytes, image);
  if (read != FloppyRead::kRead) {
    // The empty name makes the problem one of the image itself, and a result other than the two
    // tested here counts as damage.
    visitor.Problem(
        "", read == FloppyRead::kTooLarge      ? NotExaminedReason::kTooLarge
            : read == FloppyRead::kUndecodable ? NotExaminedReason::kUndecodable
                                               : NotExaminedReason::kDamaged);
    return;
  }
  // The decoded size is reported before the file system is looked at, so a visitor that answers
  // kStop ends the read with no sector parsed.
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

// The length test comes first, so memcmp never reads past a short head.
bool Starts(std::span<const std::uint8_t> head, const char* mark,
            std::size_t length) {
  return head.size() >= length && std::memcmp(head.data(), mark, length) == 0;
}

// Archivers of DOS whose formats no reader here has: SQZ, HYP, HA, and
// the crunched and LZH-packed single files of CP/M's day. They are named,
// never passed in silence.
bool IsUnreadDosFormat(std::span<const std::uint8_t> head) {
  constexpr std::size_t kHaFirstEntry = 4;
  constexpr std::uint8_t kHaVersion = 0x20;
  // One bit for each accepted value of the low four bits: 21h shifts the mask by 1 and finds a set
  // bit, 23h shifts it by 3 and finds none.
  constexpr unsigned kHaMethods =
      (1u << 0) | (1u << 1) | (1u << 2) | (1u << 14) | (1u << 15);
  // Two letters alone would match much plain text, so the next two bytes must not both be zero and
  // the byte at 4 must fit too.
  const bool ha = Starts(head, "HA", 2) && head.size() > kHaFirstEntry &&
                  (head[2] | head[3]) != 0 &&
                  (head[kHaFirstEntry] & 0xF0) == kHaVersion &&
                  (kHaMethods >> (head[kHaFirstEntry] & 0x0F) & 1) != 0;
  // 76h FEh or FDh, a checksum, and a file name that ends.
  bool cpm = head.size() > 6 && head[0] == 0x76 &&
             (head[1] == 0xFE || head[1] == 0xFD);
  if (cpm) {
    constexpr std::size_t kNameAt = 4, kMaxName = 16;
    std::size_t i = kNameAt;
    // Stops at the first byte that is not printable ASCII, after 16 characters, or at the end of
    // the head.
    while (i < head.size() && i < kNameAt + kMaxName && head[i] >= 0x20 &&
           head[i] < 0x7F) {
      ++i;
    }
    // With "A.COM" at 4 to 8, i ends at 9, where the zero must stand; an empty name, or a head cut
    // before the zero, is refused.
    cpm = i > kNameAt && i < head.size() && head[i] == 0;
  }
  return Starts(head, "HLSQZ", 5) || Starts(head, "\x1AHP%", 4) ||
         Starts(head, "\x1AST%", 4) || ha || cpm;
}

}  // namespace

// The first match wins, so the order matters: formats with a reader are tried before those that
// are only named. An ARJ is not recognised here.
ContainerKind SniffDosFormat(std::span<const std::uint8_t> head,
                             std::uint64_t size) {
  if (IsMsCompress(head)) return ContainerKind::kMsCompress;
  if (IsFloppyImage(head)) return ContainerKind::kFloppy;
  if (IsZoo(head)) return ContainerKind::kZoo;
  if (LooksLikeArc(head, size)) return ContainerKind::kArc;
  if (IsSqueezedFile(head)) return ContainerKind::kSqueezed;
  if (IsUnreadDosFormat(head)) return ContainerKind::kUnreadDos;
  return ContainerKind::kNone;
}

// True means that the kind was handled, not that the reading went well: failures go to the
// visitor. A kind without a case gives false.
bool ReadDosFormat(ContainerKind kind, ByteSource& source,
                   std::string_view name, const ContainerLimits& limits,
                   MemberVisitor& visitor) {
  switch (kind) {
    case ContainerKind::kArj:
      ReadArj(source, 0, limits.held_member_bytes, visitor);
      return true;
    case ContainerKind::kMaybeSfx:
      // The archive starts somewhere inside the program, so its offset is passed on, where a plain
      // ARJ is read from 0.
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
    case ContainerKind::kSqueezed:
      ReadSqueezedFile(source, limits.held_member_bytes, visitor);
      return true;
    case ContainerKind::kUnreadDos:
      visitor.Problem("", NotExaminedReason::kNoReader);
      return true;
    default:
      return false;
  }
}

}  // namespace velk::containers
