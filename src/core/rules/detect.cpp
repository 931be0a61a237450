// The detector over bytes.
#include "core/rules/detect.h"

#include "core/rules/byte_reader.h"
#include "core/rules/entry_point.h"
#include "core/rules/mz_header.h"
#include "core/rules/signature.h"
#include "core/rules/variants.h"

namespace velk {

Verdict Detect(std::span<const std::uint8_t> header,
               std::span<const std::uint8_t> entry_bytes) {
  if (FindEntryPoint(header) <= 2) return {};
  // More than the block holds was never read from a file.
  if (entry_bytes.size() > kEntryBlockSize) {
    entry_bytes = entry_bytes.first(kEntryBlockSize);
  }
  if (!MatchesVelkor(entry_bytes)) return {};
  return {Outcome::kFound, static_cast<std::uint16_t>(entry_bytes.size())};
}

Verdict DetectInImage(std::span<const std::uint8_t> image) {
  const ByteReader file(image);
  const ByteReader header = file.Slice(0, mz::kHeaderReadSize)
                                ? file.Slice(0, mz::kHeaderReadSize).value
                                : file;
  const std::int32_t entry = FindEntryPoint(header.Bytes());
  if (entry <= 2) return {};
  const ByteReader from_entry = file.From(static_cast<std::size_t>(entry));
  const std::size_t length =
      from_entry.Size() < kEntryBlockSize ? from_entry.Size() : kEntryBlockSize;
  return Detect(header.Bytes(), from_entry.Bytes().first(length));
}

}  // namespace velk
