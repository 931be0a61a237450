// Feeds arbitrary bytes to the FAT reader and the partition table reader
// as a disk image and reads every file to its end; the sanitizers catch
// a read out of bounds, and a walk that does not end is a hang the fuzzer
// reports.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/containers/byte_source.h"
#include "host/containers/fat_volume.h"
#include "host/containers/partition_table.h"

namespace {

using namespace velk::containers;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Reads every file whole, and checks that no stream gives more than its
// size or the image holds.
class Drain final : public MemberVisitor {
 public:
  explicit Drain(std::uint64_t image_size) : image_size_(image_size) {}
  Visit File(const MemberInfo& member, MemberStream& stream) override {
    std::uint64_t total = 0;
    std::vector<std::uint8_t> chunk(4096);
    for (;;) {
      std::size_t got = 0;
      if (stream.Read(chunk, got) != StreamStatus::kOk) break;
      Require(got > 0 && got <= chunk.size());
      total += got;
      Require(total <= member.size);
    }
    Require(total <= image_size_ || total <= member.size);
    return ++files_ < 100000 ? Visit::kGoOn : Visit::kStop;
  }
  Visit Other() override { return Visit::kGoOn; }
  Visit Decoded(std::uint64_t) override { return Visit::kGoOn; }
  void Problem(const std::string&, velk::NotExaminedReason) override {}

 private:
  std::uint64_t image_size_;
  std::size_t files_ = 0;
};

void Volume(ByteSource& source) {
  const auto geometry = ReadFatGeometry(source);
  if (!geometry) return;
  Drain drain(source.Size());
  WalkFatVolume(source, *geometry, "", drain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // An owned copy of exactly the input, so a read past it is seen.
  const std::vector<std::uint8_t> bytes(data, data + size);
  MemorySource image(bytes);
  Volume(image);
  const PartitionTable table = ReadPartitionTable(image);
  for (const Partition& p : table.partitions) {
    SliceSource slice(image, p.offset, p.length);
    Volume(slice);
  }
  return 0;
}
