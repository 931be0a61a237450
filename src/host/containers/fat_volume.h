// A read-only reader of FAT12, FAT16 and FAT32 volumes in a disk image:
// the boot sector's parameters, the file allocation table, directories
// and files. Every number taken from the image is checked against the
// volume's geometry; cluster chains are followed with loop detection and
// directories that contain themselves are not entered again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/containers/byte_source.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

struct FatGeometry {
  int bits = 0;  // 12, 16 or 32
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint32_t cluster_count = 0;  // clusters 2 .. cluster_count + 1
  std::uint64_t fat_offset = 0;     // the first FAT
  std::uint64_t fat_bytes = 0;      // one FAT
  std::uint32_t fat_count = 0;      // its copies, one after the other
  std::uint64_t root_offset = 0;    // FAT12/16: the fixed root directory
  std::uint32_t root_entries = 0;   // FAT12/16
  std::uint32_t root_cluster = 0;   // FAT32
  std::uint64_t data_offset = 0;    // cluster 2
  // Clusters 2 .. readable_clusters + 1 have bytes in the image: however
  // many the boot sector declares, no chain goes past the image's end,
  // and what is kept per cluster is sized by this count.
  std::uint32_t readable_clusters = 0;
};

// The geometry of the volume whose boot sector begins `volume`; nullopt
// when it holds no FAT boot sector (a jump, sane parameters, and a first
// FAT that begins with the media byte). The declared size sets the FAT's
// type; what the image really holds bounds every cluster number.
[[nodiscard]] std::optional<FatGeometry> ReadFatGeometry(ByteSource& volume);

// Hands every file of the volume to `visitor`, directories depth first,
// named `prefix` + their path ("GAMES/PACMAN.EXE"); problems of the
// volume's structure are raised on it.
void WalkFatVolume(ByteSource& volume, const FatGeometry& geometry,
                   const std::string& prefix, MemberVisitor& visitor);

// Where a file of the volume is recorded: what a change to it needs.
struct FatFileRecord {
  std::string path;        // as WalkFatVolume names it
  std::string short_path;  // the same in 8.3 names
  std::uint32_t first_cluster = 0;
  std::uint64_t size = 0;
  std::uint64_t entry_offset = 0;  // its 8.3 entry, from the volume's start
  std::vector<std::uint64_t> long_name_offsets;  // its long-name entries
};

class FatRecordSink {
 public:
  virtual void File(const FatFileRecord& file) = 0;
  // The first cluster of a directory entry, entered or not.
  virtual void Directory(std::uint32_t first_cluster) = 0;

 protected:
  ~FatRecordSink() = default;
};

// Walks the volume as WalkFatVolume does, the same files under the same
// names, handing `sink` where each one is recorded instead of its bytes.
void ListFatVolume(ByteSource& volume, const FatGeometry& geometry,
                   const std::string& prefix, FatRecordSink& sink);

}  // namespace velk::containers
