// Feeds arbitrary bytes to the readers of virtual machine disk images
// (VHD, QCOW2, VMDK): the header checks, reads scattered over the virtual
// disk, and the whole look inside it through the scanner and its limits.
// The sanitizers catch a read out of bounds; a read that does not end, or
// an allocation past the bounds, is a hang or an out-of-memory the fuzzer
// reports.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/disk_image.h"

namespace {

using namespace velk::containers;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

class Events final : public velk::MemberEvents {
 public:
  void Member(std::int64_t size) override { Require(size >= 0); }
  void Infected(const velk::PathText&, const velk::Verdict&) override {}
  void NotExamined(const velk::PathText&, velk::NotExaminedReason) override {}
};

// Reads of the virtual disk at its start and at 64 points across it.
void ReadAcross(ByteSource& disk) {
  Require(disk.Size() <= kMaxVirtualDiskBytes);
  std::vector<std::uint8_t> chunk(8192);
  const std::uint64_t step = disk.Size() / 64 + 1;
  for (std::uint64_t at = 0; at < disk.Size(); at += step) {
    const std::int64_t got = disk.ReadAt(at, chunk);
    Require(got >= -1 && got <= static_cast<std::int64_t>(chunk.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // An owned copy of exactly the input, so a read past it is seen.
  const std::vector<std::uint8_t> bytes(data, data + size);
  MemorySource source(bytes);
  const OpenedDisk opened = OpenDiskImage(source);
  // Other inputs are the archive target's: libarchive's decoders may
  // allocate what a stream's header asks (an xz dictionary up to 1 GiB),
  // past the cap this target holds the readers of disk images to.
  if (!opened.disk) return 0;
  ReadAcross(*opened.disk);
  Events events;
  ContainerLimits limits;
  // Small enough that a run stays fast, whatever the image claims.
  limits.inflated_bytes = 64u << 20;
  limits.inflate_ratio_floor = 1u << 20;
  ContainerScanner scanner(events, true, limits, SharedArchiveLibrary());
  scanner.Scan(source, "FUZZ", "FUZZ.VHD", 1);
  return 0;
}
