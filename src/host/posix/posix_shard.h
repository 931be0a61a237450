// --shard=K/N: a run that examines only the files of the directories that
// fall to shard K of N, so that N runs (on as many machines) cover a tree
// once between them. A directory falls to shard
//     FNV-1a-64(path of the directory relative to the scan root) mod N + 1
// over the bytes of the relative path: "" for the root itself, "A/B" for
// the directory B in A, "/" between names, no leading or trailing "/".
// The hash is fixed (never seeded), so every machine and every run puts
// a directory in the same shard. A directory's files stay together; the
// directories themselves are listed by every shard, which needs them to
// reach its own. With a depth D (--shard=K/N/D), a directory D or more
// levels below the root falls instead by the path of its ancestor D levels
// down: that subtree stays whole in one shard, and the others do not enter
// it, so that only the directories above it are listed by every shard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::posix {

struct Shard {
  std::uint32_t index = 0;  // K, from 1
  std::uint32_t count = 0;  // N; 0: no --shard; 0 and 1: the whole tree
  std::uint32_t depth = 0;  // D; 0: every directory by its own path
  [[nodiscard]] bool Whole() const { return count <= 1; }
};

// The most shards --shard takes, and the deepest split.
inline constexpr std::uint32_t kMostShards = 65536;
inline constexpr std::uint32_t kMostShardDepth = 64;

[[nodiscard]] std::uint64_t Fnv1a64(std::string_view bytes);

// The shard (from 1) of the directory at `relative` among `count`.
[[nodiscard]] std::uint32_t ShardOf(std::string_view relative,
                                    std::uint32_t count);

// The path by which the directory at `relative` falls to a shard: itself,
// or with a `depth`, its ancestor that many levels below the root.
[[nodiscard]] std::string_view ShardKey(std::string_view relative,
                                        std::uint32_t depth);

// Reads "K/N" (1 <= K <= N <= kMostShards) or "K/N/D" (1 <= D <=
// kMostShardDepth); false on anything else.
[[nodiscard]] bool ReadShard(std::string_view text, Shard& shard);

// Which listings of a walk keep their files. The scan root is the first
// directory listed; a later directory outside it (a further path of the
// same run) becomes the root in its turn.
class ShardFilter {
 public:
  void Use(const Shard& shard) { shard_ = shard; }
  // Whether every directory's files are kept (no --shard, or 1/1).
  [[nodiscard]] bool Whole() const { return shard_.Whole(); }
  // Whether the files of the directory at the canonical absolute `path`
  // are this run's to examine.
  [[nodiscard]] bool KeepsFilesOf(std::string_view path);
  // Whether the walk enters the directory at the canonical absolute
  // `path`, found in the listing of a directory whose files it was asked
  // about before: not the subtree of another shard.
  [[nodiscard]] bool Enters(std::string_view path) const;
  // Whether Enters can refuse a directory at all.
  [[nodiscard]] bool Prunes() const {
    return !shard_.Whole() && shard_.depth != 0;
  }

 private:
  Shard shard_;
  std::string root_;
  bool rooted_ = false;
};

}  // namespace velk::posix
