// --shard=K/N: the value's forms and the hash that places a directory.
// The real binary's shards of a tree are tested in
// tests/e2e/velkscan_shard_test.cpp.
#include "host/posix/posix_shard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::posix {
namespace {

TEST(PosixShard, ReadsOnlyWellFormedValues) {
  struct Case {
    const char* text;
    bool taken;
    std::uint32_t index, count, depth;
  };
  const Case cases[] = {
      {"1/1", true, 1, 1, 0},
      {"3/7", true, 3, 7, 0},
      {"65536/65536", true, 65536, 65536, 0},
      {"1/2/3", true, 1, 2, 3},
      {"2/2/64", true, 2, 2, 64},
      {"0/3", false, 0, 0, 0},
      {"4/3", false, 0, 0, 0},
      {"1/0", false, 0, 0, 0},
      {"1/65537", false, 0, 0, 0},
      {"1", false, 0, 0, 0},
      {"1/", false, 0, 0, 0},
      {"/2", false, 0, 0, 0},
      {"+1/2", false, 0, 0, 0},
      {"1/2x", false, 0, 0, 0},
      {"1/2/0", false, 0, 0, 0},
      {"1/2/65", false, 0, 0, 0},
      {"1/2/", false, 0, 0, 0},
      {"1/2/1/1", false, 0, 0, 0},
      {"3/2/1", false, 0, 0, 0},
      {" 1/2", false, 0, 0, 0},
      {"99999999999/2", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Shard shard;
    EXPECT_EQ(ReadShard(c.text, shard), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(shard.index, c.index) << c.text;
      EXPECT_EQ(shard.count, c.count) << c.text;
      EXPECT_EQ(shard.depth, c.depth) << c.text;
    }
  }
}

// The published FNV-1a 64 values: another machine or a driver in another
// language places every directory the same way.
TEST(PosixShard, HashIsFnv1a64) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(ShardOf("DIRA1/DIRB2", 1), 1u);
  EXPECT_EQ(ShardOf("DIRA1/DIRB2", 7), Fnv1a64("DIRA1/DIRB2") % 7 + 1);
}

TEST(PosixShard, FilterPlacesDirectoriesRelativeToTheFirstListed) {
  ShardFilter filter;
  filter.Use(Shard{ShardOf("A/B", 64), 64});
  EXPECT_EQ(filter.KeepsFilesOf("/srv/dos"),
            ShardOf("", 64) == ShardOf("A/B", 64));
  EXPECT_TRUE(filter.KeepsFilesOf("/srv/dos/A/B"));
  EXPECT_EQ(filter.KeepsFilesOf("/srv/dos/A"),
            ShardOf("A", 64) == ShardOf("A/B", 64));
  // Not below the root: a further path's walk, rooted at itself.
  EXPECT_EQ(filter.KeepsFilesOf("/elsewhere"),
            ShardOf("", 64) == ShardOf("A/B", 64));
  EXPECT_TRUE(filter.KeepsFilesOf("/elsewhere/A/B"));
  // The host's root as the scan root.
  (void)filter.KeepsFilesOf("/");
  EXPECT_TRUE(filter.KeepsFilesOf("/A/B"));

  ShardFilter whole;
  EXPECT_TRUE(whole.KeepsFilesOf("/any"));
  EXPECT_FALSE(whole.Prunes());
}

TEST(PosixShard, KeyIsTheAncestorThatDeep) {
  struct Case {
    const char* relative;
    std::uint32_t depth;
    const char* key;
  };
  const Case cases[] = {
      {"", 0, ""},           {"", 1, ""},       {"A", 1, "A"},
      {"A/B/C", 0, "A/B/C"}, {"A/B/C", 1, "A"}, {"A/B/C", 2, "A/B"},
      {"A/B/C", 3, "A/B/C"}, {"A/B", 5, "A/B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShardKey(c.relative, c.depth), c.key)
        << c.relative << " " << c.depth;
  }
}

// With a depth, a subtree that deep is one shard's: the others neither
// take its files nor enter it; the directories above it every shard enters.
TEST(PosixShard, FilterWithADepthKeepsSubtreesWhole) {
  const std::uint32_t count = 64;
  // A directory of another shard than "A"'s.
  std::string other = "B0";
  for (int n = 1; ShardOf(other, count) == ShardOf("A", count); ++n) {
    other = "B" + std::to_string(n);
  }
  ShardFilter filter;
  filter.Use(Shard{ShardOf("A", count), count, 1});
  EXPECT_TRUE(filter.Prunes());
  (void)filter.KeepsFilesOf("/srv/dos");
  EXPECT_TRUE(filter.Enters("/srv/dos/A"));
  EXPECT_FALSE(filter.Enters("/srv/dos/" + other));
  EXPECT_TRUE(filter.KeepsFilesOf("/srv/dos/A"));
  EXPECT_TRUE(filter.KeepsFilesOf("/srv/dos/A/X/Y"));
  EXPECT_TRUE(filter.Enters("/srv/dos/A/X"));
  // Not below the root: a further path, entered (and rooted) as given.
  EXPECT_TRUE(filter.Enters("/elsewhere"));

  // Two levels down: "A" is above the split, "A/B0" at it.
  const std::uint32_t own = ShardOf("A/B0", count);
  ShardFilter deeper;
  deeper.Use(Shard{own % count + 1, count, 2});  // not "A/B0"'s shard
  (void)deeper.KeepsFilesOf("/srv/dos");
  EXPECT_TRUE(deeper.Enters("/srv/dos/A"));
  EXPECT_FALSE(deeper.Enters("/srv/dos/A/B0"));
  deeper.Use(Shard{own, count, 2});
  EXPECT_TRUE(deeper.Enters("/srv/dos/A/B0"));
}

}  // namespace
}  // namespace velk::posix
