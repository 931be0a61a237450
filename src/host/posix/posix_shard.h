// --shard=K/N: a run that examines only the files of the directories that
// fall to shard K of N, so that N runs (on as many machines) cover a tree
// once between them. A directory falls to shard
//     FNV-1a-64(path of the directory relative to the scan root) mod N + 1
// over the bytes of the relative path: "" for the root itself, "A/B" for
// the directory B in A, "/" between names, no leading or trailing "/".
// The hash is fixed (never seeded), so every machine and every run puts
// a directory in the same shard. A directory's files stay together; the
// directories themselves are listed by every shard, which needs them to
// reach its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::posix {

struct Shard {
  std::uint32_t index = 0;  // K, from 1
  std::uint32_t count = 0;  // N; 0: no --shard; 0 and 1: the whole tree
  [[nodiscard]] bool Whole() const { return count <= 1; }
};

// The most shards --shard takes.
inline constexpr std::uint32_t kMostShards = 65536;

[[nodiscard]] std::uint64_t Fnv1a64(std::string_view bytes);

// The shard (from 1) of the directory at `relative` among `count`.
[[nodiscard]] std::uint32_t ShardOf(std::string_view relative,
                                    std::uint32_t count);

// Reads "K/N" (1 <= K <= N <= kMostShards); false on anything else.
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

 private:
  Shard shard_;
  std::string root_;
  bool rooted_ = false;
};

}  // namespace velk::posix
