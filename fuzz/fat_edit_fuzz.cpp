// Makes a change to a file of an arbitrary disk image, as the look named
// it: the last two bytes of the input pick the file and the change, the
// rest is the image. A write outside the image traps; a change refused
// must leave the image as it was; a change made must leave the reader
// seeing the new bytes (or no file) and every other file as it was.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "host/containers/byte_source.h"
#include "host/containers/fat_volume.h"
#include "host/containers/member_change.h"
#include "host/containers/partition_table.h"

namespace {

using namespace velk::containers;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// Every file read whole, by the path the look gives it; a path met twice
// is kept as a stand-in that no change can name.
class Collect final : public MemberVisitor {
 public:
  Visit File(const MemberInfo& member, MemberStream& stream) override {
    std::vector<std::uint8_t> bytes, chunk(4096);
    for (;;) {
      std::size_t got = 0;
      const StreamStatus status = stream.Read(chunk, got);
      if (status == StreamStatus::kEnd) break;
      if (status != StreamStatus::kOk) return Visit::kGoOn;  // unread
      bytes.insert(bytes.end(), chunk.begin(),
                   chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (!files.emplace(member.path, bytes).second) files[member.path].clear();
    return files.size() < 10000 ? Visit::kGoOn : Visit::kStop;
  }
  Visit Other() override { return Visit::kGoOn; }
  Visit Decoded(std::uint64_t) override { return Visit::kGoOn; }
  void Problem(const std::string&, velk::NotExaminedReason) override {}

  Files files;
};

// As the look reads a disk: a volume alone, else each partition.
Files Read(std::vector<std::uint8_t>& bytes) {
  MemorySource disk(bytes);
  Collect collect;
  if (const auto g = ReadFatGeometry(disk)) {
    WalkFatVolume(disk, *g, "", collect);
    return collect.files;
  }
  const PartitionTable table = ReadPartitionTable(disk);
  for (const Partition& p : table.partitions) {
    SliceSource slice(disk, p.offset, p.length);
    if (const auto g = ReadFatGeometry(slice)) {
      WalkFatVolume(slice, *g, "PART" + std::to_string(p.number) + "/",
                    collect);
    }
  }
  return collect.files;
}

// Memory that traps on a write outside it.
class StrictWritable final : public WritableSource {
 public:
  explicit StrictWritable(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset,
                      std::span<std::uint8_t> out) override {
    MemorySource view(bytes_);
    return view.ReadAt(offset, out);
  }
  bool WriteAt(std::uint64_t offset,
               std::span<const std::uint8_t> bytes) override {
    Require(offset <= bytes_.size() && bytes.size() <= bytes_.size() - offset);
    std::copy(bytes.begin(), bytes.end(),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }

 private:
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t pick = data[size - 2];
  const std::uint8_t how = data[size - 1];
  std::vector<std::uint8_t> image(data, data + size - 2);
  const Files before = Read(image);
  if (before.empty()) return 0;
  auto member = before.begin();
  std::advance(member, pick % before.size());
  const std::vector<std::uint8_t>& checked = member->second;

  MemberChange change;
  change.kind =
      (how & 1) != 0 ? MemberChangeKind::kErase : MemberChangeKind::kRepair;
  change.checked = checked;
  // A repair to a share of the bytes, each one changed.
  std::vector<std::uint8_t> repaired(checked.size() * (how >> 1) / 127);
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    repaired[i] = static_cast<std::uint8_t>(checked[i] ^ 0x5A);
  }
  change.repaired = repaired;

  std::vector<std::uint8_t> edited = image;
  StrictWritable writable(edited);
  const EditResult result = EditFatMember(writable, member->first, change);
  if (result != EditResult::kDone) {
    Require(edited == image);
    return 0;
  }
  Files expected = before;
  if (change.kind == MemberChangeKind::kErase) {
    expected.erase(member->first);
  } else {
    expected[member->first] = repaired;
  }
  Require(Read(edited) == expected);
  return 0;
}
