// A whole tree of synthetic samples with a manifest of what is infected,
// for the demo and the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace velk::samples {

struct TreeOptions {
  std::string dir;
  std::size_t files = 100;
  std::size_t infected_every = 10;  // 0: no infected file
  std::size_t depth = 3;
  // Another shape: DIR holds directories of about this many files each
  // (a collection of one program per directory), `depth` unused; 0: the
  // three chains of `depth` directories.
  std::size_t files_per_dir = 0;
  std::uint64_t seed = 1;
  std::string manifest;  // empty: DIR/MANIFEST.TXT
  // Archives and disk images in DIR/ARCHIVES, each holding one infected
  // program and a clean one, for scans with --archives; 0 for none.
  std::size_t containers = 0;
};

struct TreeResult {
  bool ok = false;
  std::string error;
  std::size_t infected = 0;
};

// The name of the sample with this index: "PROG0042.EXE"; unique for
// every index.
[[nodiscard]] std::string SampleFileName(const char* stem, std::size_t index,
                                         const char* ext);

// Writes the tree; the manifest lists one infected file a line:
// path relative to DIR, a tab, the result of a plain scan, a tab, the
// results of a removal run joined by " | ". An infected member of a
// container is listed by its chain ("ARCHIVES/PACK0001.ZIP!GAMES/
// PROG0101.EXE"); its removal result says that nothing was changed.
[[nodiscard]] TreeResult WriteTree(const TreeOptions& options);

}  // namespace velk::samples
