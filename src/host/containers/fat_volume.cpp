// The FAT reader.
#include "host/containers/fat_volume.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "core/platform/encoding.h"
#include "host/containers/container_limits.h"
#include "host/containers/dos_names.h"
#include "host/containers/fat_table.h"

namespace velk::containers {
namespace {

constexpr std::size_t kSectorSize = 512;  // what the boot sector is read as
constexpr std::uint32_t kMaxClusterBytes = 256u << 10;
constexpr std::uint32_t kFat12Clusters = 4085;   // fewer: FAT12
constexpr std::uint32_t kFat16Clusters = 65525;  // fewer: FAT16
constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kAttrLongName =
    0x0F;  // read-only, hidden, system, volume
constexpr std::uint8_t kAttrMask = 0x3F;
constexpr std::uint8_t kLastPiece = 0x40;  // on the first entry of a long name
constexpr std::uint8_t kPieceNumber = 0x1F;
constexpr std::size_t kPieceChars = 13;
// Long-name entries of one name: 20 pieces of 13 characters hold the
// longest name (255), so a sequence number past it is broken.
constexpr std::size_t kMaxLongNamePieces = 20;
constexpr std::array<std::size_t, kPieceChars> kPieceOffsets{
    1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return Le16(b, at) | Le16(b, at + 2) << 16;
}
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The declared clusters whose first byte lies inside an image of
// `image_size` bytes (a last one cut short still holds a file's end).
std::uint32_t ReadableClusters(const FatGeometry& g, std::uint64_t image_size) {
  if (image_size <= g.data_offset) return 0;
  const std::uint64_t in_image =
      (image_size - g.data_offset + g.cluster_bytes - 1) / g.cluster_bytes;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(in_image, g.cluster_count));
}

// A file's bytes along its chain, to its size.
class FatFileStream final : public MemberStream {
 public:
  FatFileStream(ByteSource& volume, const FatGeometry& g, ChainWalker& chain,
                std::uint32_t first, std::uint64_t size)
      : volume_(volume), g_(g), chain_(chain), size_(size) {
    chain_.Start(first);
  }

  StreamStatus Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (position_ >= size_) return StreamStatus::kEnd;
    if (in_cluster_ == g_.cluster_bytes || !have_cluster_) {
      // A chain that ends or breaks before the size is reached.
      if (chain_.Advance(cluster_) != ChainWalker::Step::kCluster) {
        return StreamStatus::kDamaged;
      }
      have_cluster_ = true;
      in_cluster_ = 0;
    }
    const std::uint64_t n = std::min<std::uint64_t>(
        {out.size(), g_.cluster_bytes - in_cluster_, size_ - position_});
    const auto span = out.first(static_cast<std::size_t>(n));
    // A cluster past the image's end.
    if (!volume_.ReadExactly(ClusterOffset(g_, cluster_) + in_cluster_, span)) {
      return StreamStatus::kDamaged;
    }
    position_ += n;
    in_cluster_ += static_cast<std::uint32_t>(n);
    got = span.size();
    return StreamStatus::kOk;
  }

 private:
  ByteSource& volume_;
  const FatGeometry& g_;
  ChainWalker& chain_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint32_t cluster_ = 0;
  std::uint32_t in_cluster_ = 0;
  bool have_cluster_ = false;
};

// The checksum of an 8.3 name that each of its long-name entries holds.
std::uint8_t ShortNameChecksum(const std::array<std::uint8_t, 11>& raw) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : raw) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  }
  return sum;
}

// A character of a long name in UTF-8: control characters and the
// separators of paths as "?", so that a name stays one component.
void AppendNameChar(std::string& out, std::uint32_t code) {
  if (code < 0x20 || code == 0x7F || code == '/' || code == '\\') code = '?';
  std::array<char, 4> bytes{};
  out.append(bytes.data(), EncodeChar(code, std::span(bytes)));
}

// Collects the long-name entries ahead of an 8.3 entry. They come last
// piece first, numbered down to 1, each with the checksum of the 8.3 name
// they belong to; any break in that order drops the pieces met so far.
class LongName {
 public:
  // The entry `e`, at `offset` in the volume.
  void Piece(std::span<const std::uint8_t> e, std::uint64_t offset) {
    const std::uint8_t number = e[0] & kPieceNumber;
    if ((e[0] & kLastPiece) != 0) {
      Reset();
      if (number == 0 || number > kMaxLongNamePieces) return;
      pieces_ = number;
      checksum_ = e[13];
    } else if (number == 0 || number != next_ || e[13] != checksum_) {
      Reset();
      return;
    }
    offsets_[number - 1] = offset;
    auto& piece = chars_[number - 1];
    for (std::size_t i = 0; i < kPieceChars; ++i) {
      piece[i] = static_cast<std::uint16_t>(Le16(e, kPieceOffsets[i]));
    }
    next_ = number - 1;
  }

  void Reset() { pieces_ = next_ = 0; }

  // The long name of the 8.3 entry `raw` that follows; empty when the
  // pieces are missing, broken or belong to another name. The offsets of
  // the pieces that belong to it go to `offsets`.
  std::string Take(const std::array<std::uint8_t, 11>& raw,
                   std::vector<std::uint64_t>& offsets) {
    const bool whole = pieces_ != 0 && next_ == 0;
    const std::size_t pieces = pieces_;
    Reset();
    if (!whole || checksum_ != ShortNameChecksum(raw)) return {};
    offsets.assign(offsets_.begin(),
                   offsets_.begin() + static_cast<std::ptrdiff_t>(pieces));
    std::string name;
    for (std::size_t i = 0; i < pieces * kPieceChars; ++i) {
      const std::uint32_t unit = chars_[i / kPieceChars][i % kPieceChars];
      if (unit == 0) break;
      std::uint32_t code = unit;
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < pieces * kPieceChars) {
        const std::uint32_t low =
            chars_[(i + 1) / kPieceChars][(i + 1) % kPieceChars];
        if (low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;  // a lone half
      AppendNameChar(name, code);
    }
    if (name == "." || name == "..") return {};
    return name;
  }

 private:
  std::array<std::array<std::uint16_t, kPieceChars>, kMaxLongNamePieces>
      chars_{};
  std::array<std::uint64_t, kMaxLongNamePieces> offsets_{};
  std::size_t pieces_ = 0;  // 0: none being collected
  std::size_t next_ = 0;    // the number the next piece must carry
  std::uint8_t checksum_ = 0;
};

struct DirEntry {
  std::string name;        // the long name when there is one
  std::string short_name;  // the 8.3 name
  bool directory = false;
  std::uint32_t cluster = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of the 8.3 entry, in the volume
  std::vector<std::uint64_t> long_name_offsets;
};

struct PendingDir {
  std::uint32_t cluster = 0;  // 0: the FAT12/16 root
  std::string path;           // "" for the root, else "GAMES/" and so on
  std::string short_path;     // the same in 8.3 names
  int depth = 0;
};

// What the walk hands on: the files, the directories and the problems of
// the volume's structure.
class WalkHandler {
 public:
  // A file of `dir`; false ends the walk. `chain` is free for its use.
  virtual bool File(const PendingDir& dir, const DirEntry& e,
                    ChainWalker& chain) = 0;
  virtual Visit Directory(const DirEntry& e) = 0;
  virtual void Problem(const std::string& path, NotExaminedReason reason) = 0;

 protected:
  ~WalkHandler() = default;
};

class VolumeWalk {
 public:
  VolumeWalk(ByteSource& volume, const FatGeometry& g, WalkHandler& handler)
      : volume_(volume),
        g_(g),
        handler_(handler),
        fat_(volume, g),
        chain_(fat_, g) {}

  void Run(const std::string& prefix) {
    const std::uint32_t root = g_.bits == 32 ? g_.root_cluster : 0;
    std::vector<PendingDir> stack{{root, prefix, prefix, 0}};
    entered_.insert(root);
    while (!stack.empty()) {
      const PendingDir dir = std::move(stack.back());
      stack.pop_back();
      std::vector<DirEntry> entries;
      if (!ReadDirectory(dir, entries)) {
        handler_.Problem(dir.path.empty() ? std::string() : Trimmed(dir.path),
                         NotExaminedReason::kDamaged);
      }
      // Subdirectories are walked after the files, in listing order.
      std::vector<PendingDir> subdirs;
      for (const DirEntry& e : entries) {
        if (!e.directory) {
          if (!handler_.File(dir, e, chain_)) return;
          continue;
        }
        if (handler_.Directory(e) == Visit::kStop) return;
        const std::string path = dir.path + e.name;
        if (!chain_.Valid(e.cluster) || !entered_.insert(e.cluster).second) {
          handler_.Problem(path, NotExaminedReason::kDamaged);
        } else if (dir.depth + 1 > kMaxFatDirectoryDepth) {
          handler_.Problem(path, NotExaminedReason::kTooDeep);
        } else {
          subdirs.push_back({e.cluster, path + "/",
                             dir.short_path + e.short_name + "/",
                             dir.depth + 1});
        }
      }
      for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) {
        stack.push_back(std::move(*it));
      }
    }
  }

 private:
  static std::string Trimmed(const std::string& path) {
    return path.substr(0, path.size() - 1);
  }

  // The directory's entries; false when its structure broke on the way
  // (the entries read until then are kept).
  bool ReadDirectory(const PendingDir& dir, std::vector<DirEntry>& entries) {
    std::vector<std::uint8_t> block;
    if (dir.cluster == 0) {
      block.resize(static_cast<std::size_t>(g_.root_entries) * kEntrySize);
      if (!volume_.ReadExactly(g_.root_offset, block)) return false;
      LongName long_name;
      (void)Parse(block, g_.root_offset, long_name, entries);
      return true;
    }
    chain_.Start(dir.cluster);
    block.resize(g_.cluster_bytes);
    std::size_t count = 0;
    LongName long_name;  // its pieces may cross into the next cluster
    for (;;) {
      std::uint32_t cluster = 0;
      const ChainWalker::Step step = chain_.Advance(cluster);
      if (step == ChainWalker::Step::kEnd) return true;
      if (step == ChainWalker::Step::kBroken) return false;
      if (!volume_.ReadExactly(ClusterOffset(g_, cluster), block)) return false;
      if (Parse(block, ClusterOffset(g_, cluster), long_name, entries)) {
        return true;  // the end mark
      }
      count += block.size() / kEntrySize;
      if (count >= kMaxFatDirectoryEntries) return false;
    }
  }

  // Adds the entries of `block`, which lies at `base` in the volume; true
  // at the end mark (a name that begins with 0), after which nothing of
  // the directory is in use.
  static bool Parse(std::span<const std::uint8_t> block, std::uint64_t base,
                    LongName& long_name, std::vector<DirEntry>& entries) {
    for (std::size_t at = 0; at + kEntrySize <= block.size();
         at += kEntrySize) {
      const auto e = block.subspan(at, kEntrySize);
      if (e[0] == 0) return true;
      const std::uint8_t attr = e[11];
      if (e[0] == kDeleted) {
        long_name.Reset();
        continue;
      }
      if ((attr & kAttrMask) == kAttrLongName) {
        long_name.Piece(e, base + at);
        continue;
      }
      if ((attr & kAttrVolume) != 0) {
        long_name.Reset();
        continue;
      }
      std::array<std::uint8_t, 11> raw{};
      std::copy_n(e.begin(), raw.size(), raw.begin());
      const std::string name = ShortNameText(raw);
      DirEntry entry;
      std::string long_text = long_name.Take(raw, entry.long_name_offsets);
      if (name == "." || name == ".." || name.empty()) continue;
      entry.short_name = name;
      entry.name = long_text.empty() ? name : std::move(long_text);
      entry.directory = (attr & kAttrDirectory) != 0;
      entry.cluster = Le16(e, 26) | Le16(e, 20) << 16;
      entry.size = Le32(e, 28);
      entry.offset = base + at;
      entries.push_back(std::move(entry));
    }
    return false;
  }

  ByteSource& volume_;
  const FatGeometry& g_;
  WalkHandler& handler_;
  FatTable fat_;
  ChainWalker chain_;
  std::unordered_set<std::uint32_t> entered_;
};

// Each file to the visitor with a stream of its bytes.
class StreamHandler final : public WalkHandler {
 public:
  StreamHandler(ByteSource& volume, const FatGeometry& g,
                MemberVisitor& visitor)
      : volume_(volume), g_(g), visitor_(visitor) {}

  bool File(const PendingDir& dir, const DirEntry& e,
            ChainWalker& chain) override {
    FatFileStream stream(volume_, g_, chain, e.cluster, e.size);
    MemberInfo info{dir.path + e.name, e.size, true};
    std::string short_path = dir.short_path + e.short_name;
    if (short_path != info.path) info.short_path = std::move(short_path);
    return visitor_.File(info, stream) == Visit::kGoOn;
  }
  Visit Directory(const DirEntry&) override { return visitor_.Other(); }
  void Problem(const std::string& path, NotExaminedReason reason) override {
    visitor_.Problem(path, reason);
  }

 private:
  ByteSource& volume_;
  const FatGeometry& g_;
  MemberVisitor& visitor_;
};

// Each file's record and each directory's first cluster to the sink.
class RecordHandler final : public WalkHandler {
 public:
  explicit RecordHandler(FatRecordSink& sink) : sink_(sink) {}

  bool File(const PendingDir& dir, const DirEntry& e, ChainWalker&) override {
    FatFileRecord record;
    record.path = dir.path + e.name;
    record.short_path = dir.short_path + e.short_name;
    record.first_cluster = e.cluster;
    record.size = e.size;
    record.entry_offset = e.offset;
    record.long_name_offsets = e.long_name_offsets;
    sink_.File(record);
    return true;
  }
  Visit Directory(const DirEntry& e) override {
    sink_.Directory(e.cluster);
    return Visit::kGoOn;
  }
  void Problem(const std::string&, NotExaminedReason) override {}

 private:
  FatRecordSink& sink_;
};

}  // namespace

std::optional<FatGeometry> ReadFatGeometry(ByteSource& volume) {
  std::array<std::uint8_t, kSectorSize> s{};
  if (!volume.ReadExactly(0, s)) return std::nullopt;
  if (s[0] != 0xEB && s[0] != 0xE9) return std::nullopt;
  const std::uint32_t bps = Le16(s, 11);
  const std::uint32_t spc = s[13];
  const std::uint32_t reserved = Le16(s, 14);
  const std::uint32_t fats = s[16];
  const std::uint32_t root_entries = Le16(s, 17);
  const std::uint32_t media = s[21];
  const std::uint32_t spf16 = Le16(s, 22);
  const std::uint32_t total = Le16(s, 19) != 0 ? Le16(s, 19) : Le32(s, 32);
  const std::uint32_t spf = spf16 != 0 ? spf16 : Le32(s, 36);
  if (bps < 512 || bps > 4096 || !PowerOfTwo(bps) || !PowerOfTwo(spc) ||
      reserved == 0 || fats == 0 || fats > 4 || media < 0xF0 || spf == 0 ||
      total == 0 || bps * spc > kMaxClusterBytes) {
    return std::nullopt;
  }
  FatGeometry g;
  g.bytes_per_sector = bps;
  g.cluster_bytes = bps * spc;
  const std::uint64_t root_sectors =
      (static_cast<std::uint64_t>(root_entries) * kEntrySize + bps - 1) / bps;
  const std::uint64_t first_data =
      reserved + static_cast<std::uint64_t>(fats) * spf + root_sectors;
  if (first_data >= total) return std::nullopt;
  const std::uint64_t clusters = (total - first_data) / spc;
  if (clusters == 0) return std::nullopt;
  g.cluster_count = static_cast<std::uint32_t>(clusters);
  g.bits = clusters < kFat12Clusters ? 12 : clusters < kFat16Clusters ? 16 : 32;
  // FAT32 has neither a fixed root nor a 16-bit FAT size; the others both.
  if ((g.bits == 32) != (root_entries == 0 && spf16 == 0)) return std::nullopt;
  g.fat_offset = static_cast<std::uint64_t>(reserved) * bps;
  g.fat_bytes = static_cast<std::uint64_t>(spf) * bps;
  // The FAT must hold an entry for every cluster.
  if (g.fat_bytes * 8 / static_cast<unsigned>(g.bits) < clusters + 2)
    return std::nullopt;
  g.root_offset = g.fat_offset + static_cast<std::uint64_t>(fats) * g.fat_bytes;
  g.root_entries = root_entries;
  g.fat_count = fats;
  g.data_offset = first_data * bps;
  if (g.bits == 32) {
    g.root_cluster = Le32(s, 44);
    if (g.root_cluster < 2 || g.root_cluster - 2 >= g.cluster_count)
      return std::nullopt;
  }
  g.readable_clusters = ReadableClusters(g, volume.Size());
  // Every FAT begins with the media byte: the mark of a real volume.
  std::array<std::uint8_t, 1> first{};
  if (!volume.ReadExactly(g.fat_offset, first) || first[0] != media) {
    return std::nullopt;
  }
  return g;
}

void WalkFatVolume(ByteSource& volume, const FatGeometry& geometry,
                   const std::string& prefix, MemberVisitor& visitor) {
  StreamHandler handler(volume, geometry, visitor);
  VolumeWalk walk(volume, geometry, handler);
  walk.Run(prefix);
}

void ListFatVolume(ByteSource& volume, const FatGeometry& geometry,
                   const std::string& prefix, FatRecordSink& sink) {
  RecordHandler handler(sink);
  VolumeWalk walk(volume, geometry, handler);
  walk.Run(prefix);
}

}  // namespace velk::containers
