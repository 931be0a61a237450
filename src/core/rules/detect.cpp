// The detector over bytes.
#include "core/rules/detect.h"

#include "core/rules/byte_reader.h"
#include "core/rules/entry_point.h"
#include "core/rules/mz_header.h"
#include "core/rules/signature.h"
#include "core/rules/variants.h"

namespace velk {

// Goes from raw bytes to a verdict in two steps: the header gives an entry point and the span to
// read there, then the detection rule runs over that span. NextRead has to come first, because
// CheckProgram takes the size of the bytes it receives as the body length. DetectInImage does both
// steps on one buffer.
EntryRead NextRead(std::span<const std::uint8_t> header,
                   std::int32_t file_size) {
  const std::int32_t entry = FindEntryPoint(header);
  EntryRead read{entry, 0};
  if (!HasEntryPoint(entry) || entry >= file_size) return read;
  const std::int32_t left = file_size - entry;
  // In a file of 10,000 bytes, entry 9,566 leaves 434 bytes to read, while entry 1,000 leaves
  // 9,000 and is capped at 5,001.
  read.length = left < kEntryBlockSize ? static_cast<std::uint16_t>(left)
                                       : kEntryBlockSize;
  return read;
}

Finding CheckProgram(std::span<const std::uint8_t> header,
                     std::span<const std::uint8_t> entry_bytes) {
  if (!HasEntryPoint(FindEntryPoint(header))) return {};
  // More than the block holds was never read from a file.
  if (entry_bytes.size() > kEntryBlockSize) {
    entry_bytes = entry_bytes.first(kEntryBlockSize);
  }
  if (!MatchesVelkor(entry_bytes)) {
    return {FindingKind::kNone, 0, NoFindingReason::kNoMatch};
  }
  // A body longer than the block also arrives here as 5,001, which is no length in the variant
  // table, so it ends as kUnknownLength.
  const auto length = static_cast<std::uint16_t>(entry_bytes.size());
  return {IsRemovableVariant(length) ? FindingKind::kVariant
                                     : FindingKind::kUnknownLength,
          length};
}

Verdict Detect(std::span<const std::uint8_t> header,
               std::span<const std::uint8_t> entry_bytes) {
  return CheckProgram(header, entry_bytes).AsVerdict();
}

Verdict DetectInImage(std::span<const std::uint8_t> image) {
  const ByteReader file(image);
  // The slice fails on an image shorter than 30 bytes, and the whole image then serves as the
  // header.
  const ByteReader header = file.Slice(0, mz::kHeaderReadSize)
                                ? file.Slice(0, mz::kHeaderReadSize).value
                                : file;
  const std::int32_t size =
      image.size() < static_cast<std::size_t>(kSizeUnknown)
          ? static_cast<std::int32_t>(image.size())
          : kSizeUnknown;
  const EntryRead next = NextRead(header.Bytes(), size);
  // Nothing to read: an empty block, which no rule matches.
  const ByteReader block =
      file.Slice(static_cast<std::size_t>(next.offset), next.length).value;
  return Detect(header.Bytes(), block.Bytes());
}

}  // namespace velk
