// The containers' benchmark tree: ZIP archives of FAT floppy images, the
// programs spread over them, some infected (synthetic, inert samples).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::samples {

struct ZipsOptions {
  std::string dir;
  std::size_t zips = 200;
  std::size_t programs = 10000;  // in all, over every image of every ZIP
  std::size_t images_per_zip = 2;
  std::size_t infected_every = 20;  // 0: none infected
  std::uint64_t seed = 1;
};

struct ZipsResult {
  bool ok = false;
  std::string error;
  std::size_t infected = 0;
};

// Writes DIR/PACKnnnn.ZIP, each holding DISKn.IMA floppy images of
// GAMES/PROGnnnn.EXE (or .COM) programs.
[[nodiscard]] ZipsResult WriteZips(const ZipsOptions& options);

}  // namespace velk::samples
