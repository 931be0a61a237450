// Floppy images of the copying tools of DOS, read to a flat sector image
// (tracks by cylinder and head, sectors by number within each, sectors
// without data as zeros): ImageDisk (.IMD) and Teledisk (.TD0), the
// latter plain or in its advanced compression (LZHUF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/containers/byte_source.h"

namespace velk::containers {

[[nodiscard]] bool IsFloppyImage(std::span<const std::uint8_t> head);

enum class FloppyRead : std::uint8_t {
  kRead,
  kDamaged,      // a record breaks, or the file ends inside one
  kUndecodable,  // an encoding read nowhere here (Teledisk 1.x's LZW)
  kTooLarge,     // the sectors (or the unpacked file) pass `limit`
};

// The sectors of the image into `image`, at most `limit` bytes.
[[nodiscard]] FloppyRead ReadFloppyImage(ByteSource& source, std::size_t limit,
                                         std::vector<std::uint8_t>& image);

}  // namespace velk::containers
