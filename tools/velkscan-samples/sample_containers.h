// Archives and disk images of synthetic samples, for the tests, the demo
// and the benchmarks: ZIP, 7z, TAR (plain and compressed) and ISO 9660
// through libarchive's own writers; FAT floppy and hard-disk images
// through mtools (mformat, mcopy); and the formats nobody here writes
// (LHA, RAR, CAB, ARJ) laid out by hand, their members stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sample_builder.h"

namespace velk::samples {

enum class ContainerFormat {
  kZip,           // deflated
  kZipStored,     // stored
  kZipEncrypted,  // traditional PKWARE encryption, passphrase "velk"
  k7z,
  kTar,
  kTarGz,
  kTarBz2,
  kTarXz,
  kGzip,  // one member, no archive around it
  kIso,
  kLha,
  kRar,
  kCab,
  kArj,       // stored
  kFloppy,    // a 1.44 MB FAT12 floppy image
  kHardDisk,  // a partition table and one 32 MiB FAT16 partition
  kFat32,     // a partition table and one 40 MiB FAT32 partition
};

// "zip", "zip-stored", "zip-encrypted", "7z", "tar", "tgz", "tbz2",
// "txz", "gz", "iso", "lha", "rar", "cab", "arj", "floppy", "hdd",
// "fat32".
[[nodiscard]] std::optional<ContainerFormat> ParseContainerFormat(
    const std::string& name);
[[nodiscard]] std::vector<std::string> ContainerFormatNames();

struct ContainerEntry {
  std::string name;  // "/" between directories: "GAMES/PACMAN.EXE"
  Bytes bytes;
};

// Writes the container to `path`; false with `error` set on failure.
[[nodiscard]] bool WriteContainer(ContainerFormat format,
                                  const std::vector<ContainerEntry>& entries,
                                  const std::string& path, std::string& error);

}  // namespace velk::samples
