// The change to a file of a FAT volume: everything is found, read and
// checked first (the entry, its whole chain, its bytes, every place that
// will be written); only then is anything written.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/dos_types.h"
#include "core/rules/repair_plan.h"
#include "host/containers/fat_table.h"
#include "host/containers/fat_volume.h"
#include "host/containers/member_change.h"
#include "host/containers/partition_table.h"
#include "host/containers/writable_source.h"

namespace velk::containers {
namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kEntryTime = 22;
constexpr std::size_t kEntryDate = 24;
constexpr std::size_t kEntryClusterHigh = 20;
constexpr std::size_t kEntryClusterLow = 26;
constexpr std::size_t kEntrySize32 = 28;
constexpr std::uint8_t kDeletedMark = 0xE5;

// FSInfo, the FAT32 sector that keeps a count of the free clusters.
constexpr std::size_t kBootSector = 512;
constexpr std::size_t kBootFsInfoSector = 48;
constexpr std::size_t kFsInfoStructAt = 484;
constexpr std::size_t kFsInfoFreeCount = 488;
constexpr std::size_t kFsInfoTrailAt = 508;
constexpr std::uint32_t kFsInfoUnknown = 0xFFFFFFFF;
constexpr std::uint32_t kFsInfoLead = 0x41615252;
constexpr std::uint32_t kFsInfoStruct = 0x61417272;
constexpr std::uint32_t kFsInfoTrail = 0xAA550000;

std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return Le16(b, at) | Le16(b, at + 2) << 16;
}
void Put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A read that must give every byte: a failure is an I/O fault, a short
// read a structure that points past the image's end.
EditResult ReadAll(ByteSource& volume, std::uint64_t offset,
                   std::span<std::uint8_t> out) {
  const std::int64_t got = volume.ReadAt(offset, out);
  if (got < 0) return EditResult::kIoFailed;
  if (static_cast<std::uint64_t>(got) != out.size()) {
    return EditResult::kDamaged;
  }
  return EditResult::kDone;
}

// The file named `path` as the walk names it (its 8.3 path also
// answers), and the first cluster of every other chain of the volume.
class MemberFinder final : public FatRecordSink {
 public:
  explicit MemberFinder(std::string_view path) : path_(path) {}

  void File(const FatFileRecord& file) override {
    if (file.path == path_ || file.short_path == path_) {
      ++matches_;
      member_ = file;
    }
    files_.push_back({file.entry_offset, file.first_cluster});
  }
  void Directory(std::uint32_t first_cluster) override {
    directories_.push_back(first_cluster);
  }

  // The one file of that path; nullopt for none or more than one.
  [[nodiscard]] const FatFileRecord* Member() const {
    return matches_ == 1 ? &member_ : nullptr;
  }
  // The member's entry read again under another path: a directory that
  // shares its clusters with another.
  [[nodiscard]] bool EntrySeenTwice() const {
    return std::count_if(files_.begin(), files_.end(), [&](const FileChain& f) {
             return f.entry_offset == member_.entry_offset;
           }) > 1;
  }
  // The first clusters of the other files' chains.
  [[nodiscard]] std::vector<std::uint32_t> OtherFiles() const {
    std::vector<std::uint32_t> firsts;
    for (const auto& [offset, cluster] : files_) {
      if (offset != member_.entry_offset) firsts.push_back(cluster);
    }
    return firsts;
  }
  [[nodiscard]] const std::vector<std::uint32_t>& Directories() const {
    return directories_;
  }

 private:
  struct FileChain {
    std::uint64_t entry_offset = 0;
    std::uint32_t first_cluster = 0;
  };
  std::string_view path_;
  std::size_t matches_ = 0;
  FatFileRecord member_;
  std::vector<FileChain> files_;
  std::vector<std::uint32_t> directories_;
};

// What is written, worked out before the first write.
struct EditPlan {
  std::vector<std::uint32_t> chain;  // the member's clusters to the end mark
  std::size_t keep = 0;              // clusters that stay the member's
  std::array<std::uint8_t, kEntrySize> entry{};  // its new 8.3 entry
  std::optional<std::uint64_t> fs_info;          // FSInfo's offset
  std::uint32_t free_count = 0;                  // FSInfo's count after
};

class FatEditor {
 public:
  FatEditor(WritableSource& volume, const FatGeometry& g)
      : volume_(volume), g_(g), fat_(volume, g), walker_(fat_, g) {}

  EditResult Edit(std::string_view path, const MemberChange& change) {
    MemberFinder finder(path);
    ListFatVolume(volume_, g_, "", finder);
    const FatFileRecord* member = finder.Member();
    if (member == nullptr) return EditResult::kNotFound;
    if (finder.EntrySeenTwice()) return EditResult::kDamaged;
    if (member->size != change.checked.size()) return EditResult::kChanged;
    EditPlan plan;
    EditResult result = FollowChain(*member, plan.chain);
    if (result == EditResult::kDone) result = Compare(plan.chain, change);
    if (result == EditResult::kDone) {
      result = CheckNotShared(*member, plan.chain, finder);
    }
    if (result == EditResult::kDone) result = PlanEntry(*member, change, plan);
    if (result == EditResult::kDone) result = CheckFatEntries(plan.chain);
    if (result == EditResult::kDone) result = PlanFsInfo(plan);
    if (result != EditResult::kDone) return result;
    return Write(*member, change, plan);
  }

 private:
  // The member's whole chain, which must hold its size.
  EditResult FollowChain(const FatFileRecord& member,
                         std::vector<std::uint32_t>& chain) {
    const std::uint64_t needed =
        (member.size + g_.cluster_bytes - 1) / g_.cluster_bytes;
    if (member.first_cluster != 0) {
      walker_.Start(member.first_cluster);
      for (;;) {
        std::uint32_t cluster = 0;
        const ChainWalker::Step step = walker_.Advance(cluster);
        if (step == ChainWalker::Step::kEnd) break;
        if (step == ChainWalker::Step::kBroken) {
          return fat_.ReadFailed() ? EditResult::kIoFailed
                                   : EditResult::kDamaged;
        }
        chain.push_back(cluster);
      }
    }
    return chain.size() < needed ? EditResult::kDamaged : EditResult::kDone;
  }

  // The member holds exactly the bytes that were checked.
  EditResult Compare(const std::vector<std::uint32_t>& chain,
                     const MemberChange& change) {
    std::vector<std::uint8_t> block(g_.cluster_bytes);
    const std::span<const std::uint8_t> checked = change.checked;
    for (std::size_t i = 0, at = 0; at < checked.size(); ++i) {
      const std::size_t n =
          std::min<std::size_t>(block.size(), checked.size() - at);
      const auto piece = std::span(block).first(n);
      const EditResult read =
          ReadAll(volume_, ClusterOffset(g_, chain[i]), piece);
      if (read != EditResult::kDone) return read;
      if (!std::equal(piece.begin(), piece.end(),
                      checked.begin() + static_cast<std::ptrdiff_t>(at))) {
        return EditResult::kChanged;
      }
      at += n;
    }
    return EditResult::kDone;
  }

  // No other file or directory has a cluster of the member's chain, and
  // no other file a cluster that holds the member's entries: a write
  // there would change what was not checked.
  EditResult CheckNotShared(const FatFileRecord& member,
                            const std::vector<std::uint32_t>& chain,
                            const MemberFinder& finder) {
    const std::size_t clusters =
        static_cast<std::size_t>(g_.readable_clusters) + 2;
    std::vector<bool> data(clusters);
    for (const std::uint32_t c : chain) data[c] = true;
    std::vector<bool> entries = data;
    std::vector<std::uint64_t> entry_offsets = member.long_name_offsets;
    entry_offsets.push_back(member.entry_offset);
    for (const std::uint64_t at : entry_offsets) {
      if (at < g_.data_offset) continue;  // the FAT12/16 root
      const std::uint64_t c = (at - g_.data_offset) / g_.cluster_bytes + 2;
      if (c < clusters) entries[static_cast<std::size_t>(c)] = true;
    }
    std::vector<std::uint32_t> directories = finder.Directories();
    if (g_.bits == 32) directories.push_back(g_.root_cluster);
    EditResult result = CheckChains(finder.OtherFiles(), entries);
    if (result == EditResult::kDone) result = CheckChains(directories, data);
    return result;
  }

  // No chain of `firsts` reaches a cluster of `taken`.
  EditResult CheckChains(const std::vector<std::uint32_t>& firsts,
                         const std::vector<bool>& taken) {
    // Chains that merge are followed once from where they meet, so that
    // many entries on one long chain cost no more than the chain.
    std::vector<bool> followed(taken.size());
    for (const std::uint32_t first : firsts) {
      walker_.Start(first);
      std::uint32_t cluster = 0;
      while (walker_.Advance(cluster) == ChainWalker::Step::kCluster) {
        if (taken[cluster]) return EditResult::kDamaged;
        if (followed[cluster]) break;
        followed[cluster] = true;
      }
      if (fat_.ReadFailed()) return EditResult::kIoFailed;
    }
    return EditResult::kDone;
  }

  // The 8.3 entry as it will be written.
  EditResult PlanEntry(const FatFileRecord& member, const MemberChange& change,
                       EditPlan& plan) {
    if (!FitsIn(volume_.Size(), member.entry_offset, kEntrySize)) {
      return EditResult::kDamaged;
    }
    const EditResult read = ReadAll(volume_, member.entry_offset, plan.entry);
    if (read != EditResult::kDone) return read;
    for (const std::uint64_t at : member.long_name_offsets) {
      if (!FitsIn(volume_.Size(), at, kEntrySize)) return EditResult::kDamaged;
    }
    const std::span<std::uint8_t> e(plan.entry);
    if (change.kind == MemberChangeKind::kErase) {
      e[0] = kDeletedMark;
      return EditResult::kDone;
    }
    const std::uint64_t size = change.repaired.size();
    plan.keep = static_cast<std::size_t>((size + g_.cluster_bytes - 1) /
                                         g_.cluster_bytes);
    Put32(e, kEntrySize32, static_cast<std::uint32_t>(size));
    if (plan.keep == 0) {
      Put16(e, kEntryClusterLow, 0);
      Put16(e, kEntryClusterHigh, 0);
    }
    const PackedTime stamp =
        RestoreStampYear({static_cast<std::uint16_t>(Le16(e, kEntryTime)),
                          static_cast<std::uint16_t>(Le16(e, kEntryDate))});
    Put16(e, kEntryTime, stamp.time);
    Put16(e, kEntryDate, stamp.date);
    return EditResult::kDone;
  }

  // Where the FAT entry of `cluster` lies in copy `copy`.
  [[nodiscard]] std::uint64_t FatEntryOffset(std::uint32_t copy,
                                             std::uint32_t cluster) const {
    const std::uint64_t in_fat = g_.bits == 12   ? cluster + cluster / 2ull
                                 : g_.bits == 16 ? cluster * 2ull
                                                 : cluster * 4ull;
    return g_.fat_offset + copy * g_.fat_bytes + in_fat;
  }
  [[nodiscard]] std::size_t FatEntryWidth() const {
    return g_.bits == 32 ? 4 : 2;
  }

  // Every entry to be written, in every copy, inside the copy and the
  // image.
  EditResult CheckFatEntries(const std::vector<std::uint32_t>& chain) const {
    for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy) {
      for (const std::uint32_t c : chain) {
        const std::uint64_t at = FatEntryOffset(copy, c);
        const std::uint64_t copy_start = g_.fat_offset + copy * g_.fat_bytes;
        if (!FitsIn(g_.fat_bytes, at - copy_start, FatEntryWidth()) ||
            !FitsIn(volume_.Size(), at, FatEntryWidth())) {
          return EditResult::kDamaged;
        }
      }
    }
    return EditResult::kDone;
  }

  // FAT32: the free count after the change, when FSInfo holds a valid one
  // (an unknown count stays unknown; one past the volume's clusters is
  // set to unknown).
  EditResult PlanFsInfo(EditPlan& plan) {
    const std::size_t freed = plan.chain.size() - plan.keep;
    if (g_.bits != 32 || freed == 0) return EditResult::kDone;
    std::array<std::uint8_t, kBootSector> boot{};
    EditResult read = ReadAll(volume_, 0, boot);
    if (read != EditResult::kDone) return read;
    const std::uint64_t sector = Le16(boot, kBootFsInfoSector);
    if (sector == 0 || sector * g_.bytes_per_sector >= g_.fat_offset) {
      return EditResult::kDone;  // none, or not in the reserved sectors
    }
    const std::uint64_t at = sector * g_.bytes_per_sector;
    std::array<std::uint8_t, kBootSector> info{};
    read = ReadAll(volume_, at, info);
    if (read != EditResult::kDone) return read;
    if (Le32(info, 0) != kFsInfoLead ||
        Le32(info, kFsInfoStructAt) != kFsInfoStruct ||
        Le32(info, kFsInfoTrailAt) != kFsInfoTrail) {
      return EditResult::kDone;
    }
    const std::uint32_t count = Le32(info, kFsInfoFreeCount);
    if (count == kFsInfoUnknown) return EditResult::kDone;
    plan.fs_info = at + kFsInfoFreeCount;
    const std::uint64_t after = std::uint64_t{count} + freed;
    plan.free_count = after > g_.cluster_count
                          ? kFsInfoUnknown
                          : static_cast<std::uint32_t>(after);
    return EditResult::kDone;
  }

  // ---- the writes ----------------------------------------------------------

  EditResult Write(const FatFileRecord& member, const MemberChange& change,
                   const EditPlan& plan) {
    const bool ok = WriteClusters(change, plan) && WriteFat(plan) &&
                    volume_.WriteAt(member.entry_offset, plan.entry) &&
                    MarkLongNameDeleted(member, change) && WriteFsInfo(plan);
    return ok ? EditResult::kDone : EditResult::kIoFailed;
  }

  // The repaired bytes into the kept clusters, zeros after them to the
  // end of the last one and through every cluster let go: no byte of
  // what was removed stays in the image.
  bool WriteClusters(const MemberChange& change, const EditPlan& plan) {
    std::vector<std::uint8_t> block(g_.cluster_bytes);
    const std::span<const std::uint8_t> bytes =
        change.kind == MemberChangeKind::kRepair
            ? change.repaired
            : std::span<const std::uint8_t>();
    for (std::size_t i = 0; i < plan.chain.size(); ++i) {
      std::fill(block.begin(), block.end(), std::uint8_t{0});
      const std::size_t at = i * block.size();
      if (at < bytes.size()) {
        const std::size_t n = std::min(block.size(), bytes.size() - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n,
                    block.begin());
      }
      // A last cluster cut short by the image's end.
      const std::uint64_t offset = ClusterOffset(g_, plan.chain[i]);
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(block.size(), volume_.Size() - offset));
      if (!volume_.WriteAt(offset, std::span(block).first(n))) return false;
    }
    return true;
  }

  bool WriteFat(const EditPlan& plan) {
    const std::uint32_t end = g_.bits == 12   ? 0xFFF
                              : g_.bits == 16 ? 0xFFFF
                                              : 0x0FFFFFFF;
    for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy) {
      if (plan.keep > 0 && !SetFatEntry(copy, plan.chain[plan.keep - 1], end))
        return false;
      for (std::size_t i = plan.keep; i < plan.chain.size(); ++i) {
        if (!SetFatEntry(copy, plan.chain[i], 0)) return false;
      }
    }
    return true;
  }

  // One entry, the bits around it kept: the other half of a FAT12 byte
  // pair, the top four bits of a FAT32 entry.
  bool SetFatEntry(std::uint32_t copy, std::uint32_t cluster,
                   std::uint32_t value) {
    const std::uint64_t at = FatEntryOffset(copy, cluster);
    std::array<std::uint8_t, 4> raw{};
    const auto bytes = std::span(raw).first(FatEntryWidth());
    if (!volume_.ReadExactly(at, bytes)) return false;
    if (g_.bits == 12) {
      const std::uint32_t pair = Le16(bytes, 0);
      Put16(bytes, 0,
            (cluster & 1) != 0 ? (pair & 0x000F) | (value << 4)
                               : (pair & 0xF000) | (value & 0x0FFF));
    } else if (g_.bits == 16) {
      Put16(bytes, 0, value);
    } else {
      Put32(bytes, 0, (Le32(bytes, 0) & 0xF0000000) | (value & 0x0FFFFFFF));
    }
    return volume_.WriteAt(at, bytes);
  }

  bool MarkLongNameDeleted(const FatFileRecord& member,
                           const MemberChange& change) {
    if (change.kind != MemberChangeKind::kErase) return true;
    const std::array<std::uint8_t, 1> mark{kDeletedMark};
    return std::all_of(
        member.long_name_offsets.begin(), member.long_name_offsets.end(),
        [&](std::uint64_t at) { return volume_.WriteAt(at, mark); });
  }

  bool WriteFsInfo(const EditPlan& plan) {
    if (!plan.fs_info) return true;
    std::array<std::uint8_t, 4> count{};
    Put32(count, 0, plan.free_count);
    return volume_.WriteAt(*plan.fs_info, count);
  }

  WritableSource& volume_;
  const FatGeometry& g_;
  FatTable fat_;
  ChainWalker walker_;
};

EditResult EditVolume(WritableSource& volume, std::string_view path,
                      const MemberChange& change) {
  const auto geometry = ReadFatGeometry(volume);
  if (!geometry) return EditResult::kNotFound;
  FatEditor editor(volume, *geometry);
  return editor.Edit(path, change);
}

// A partition that shares bytes with another: a write to a file of one
// would change what the other holds.
bool OverlapsAnother(const PartitionTable& table, const Partition& p) {
  return std::any_of(table.partitions.begin(), table.partitions.end(),
                     [&](const Partition& q) {
                       return q.number != p.number &&
                              q.offset < p.offset + p.length &&
                              p.offset < q.offset + q.length;
                     });
}

}  // namespace

EditResult EditFatMember(WritableSource& disk, std::string_view member_path,
                         const MemberChange& change) {
  if (change.kind == MemberChangeKind::kRepair &&
      change.repaired.size() > change.checked.size()) {
    return EditResult::kDamaged;
  }
  // As the look reads a disk: a volume alone, else each partition.
  if (ReadFatGeometry(disk)) return EditVolume(disk, member_path, change);
  const PartitionTable table = ReadPartitionTable(disk);
  if (!table.found) return EditResult::kNotFound;
  const std::size_t slash = member_path.find('/');
  if (slash == std::string_view::npos) return EditResult::kNotFound;
  const std::string_view head = member_path.substr(0, slash);
  for (const Partition& p : table.partitions) {
    if (head != "PART" + std::to_string(p.number)) continue;
    if (OverlapsAnother(table, p)) return EditResult::kDamaged;
    WritableSlice slice(disk, p.offset, p.length);
    return EditVolume(slice, member_path.substr(slash + 1), change);
  }
  return EditResult::kNotFound;
}

}  // namespace velk::containers
