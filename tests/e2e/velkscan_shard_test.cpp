// The real velkscan's --shard=K/N on a generated tree: the shards cover it
// exactly (every file in one shard, a directory's files together, the
// totals adding up to the whole run's), with and without the read-ahead,
// and a bad value is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::posix {
namespace {

using Json = nlohmann::json;
using test::BuiltBinary;
using test::RunProgram;

// The detections of a --json run, by path, and its totals.
struct ShardRun {
  std::set<std::string> paths;
  Json totals;
  Json start;
};

ShardRun Scan(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BuiltBinary("velkscan"), "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::RunOptions options;
  options.separate_error = true;
  const auto result = RunProgram(argv, options);
  EXPECT_EQ(result.exit_code, 0) << result.error_output;
  ShardRun run;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const Json record = Json::parse(line);
    if (record["type"] == "detection") {
      EXPECT_TRUE(run.paths.insert(record["path"].get<std::string>()).second)
          << line;
    }
    if (record["type"] == "end") run.totals = record["totals"];
    if (record["type"] == "start") run.start = record;
  }
  return run;
}

std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

class ShardedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every file infected, so that every file examined is named.
    const auto made =
        RunProgram({BuiltBinary("tools/velkscan-samples/velkscan-samples"),
                    "tree", tree_, "--files", "600", "--infected-every", "1",
                    "--manifest", dir_.Path() + "/MANIFEST"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    whole_ = Scan({tree_});
    ASSERT_GT(whole_.paths.size(), 500u);
  }
  testing::TempDir dir_;
  std::string tree_ = dir_.Path() + "/tree";
  ShardRun whole_;
};

// The directory of `path` below `tree`, only its first `depth` names when
// a depth is given: what stays together in one shard.
std::string KeptTogether(const std::string& path, const std::string& tree,
                         unsigned depth) {
  std::string relative = DirectoryOf(path).substr(tree.size());
  if (depth == 0) return relative;
  std::size_t at = 0;
  for (unsigned level = 0; level <= depth; ++level) {
    at = relative.find('/', at + 1);
    if (at == std::string::npos) return relative;
  }
  return relative.substr(0, at);
}

// Without a depth every directory by its own path; with one, each subtree
// that deep whole (the tree's chains go four levels down).
TEST_F(ShardedTree, ShardsCoverTheTreeExactly) {
  for (const unsigned depth : {0u, 1u, 2u})
    for (const unsigned count : {1u, 2u, 7u, 64u}) {
      std::set<std::string> all;
      std::map<std::string, unsigned> shard_of_directory;
      std::int64_t files = 0, bytes = 0, infected = 0;
      for (unsigned k = 1; k <= count; ++k) {
        std::string shard = std::to_string(k) + "/" + std::to_string(count);
        if (depth != 0) shard += "/" + std::to_string(depth);
        const ShardRun run = Scan({"--shard=" + shard, tree_});
        EXPECT_EQ(run.start["shard"]["index"], k);
        EXPECT_EQ(run.start["shard"]["count"], count);
        EXPECT_EQ(run.start["shard"].value("depth", 0u), depth);
        for (const std::string& path : run.paths) {
          EXPECT_TRUE(all.insert(path).second) << path << " twice, " << shard;
          const auto [at, added] =
              shard_of_directory.emplace(KeptTogether(path, tree_, depth), k);
          EXPECT_EQ(at->second, k) << path << ": split, " << shard;
        }
        files += run.totals["files_checked"].get<std::int64_t>();
        bytes += run.totals["bytes_scanned"].get<std::int64_t>();
        infected += run.totals["infected"].get<std::int64_t>();
      }
      EXPECT_EQ(all, whole_.paths) << count << " shards, depth " << depth;
      EXPECT_EQ(files, whole_.totals["files_checked"]) << count;
      EXPECT_EQ(bytes, whole_.totals["bytes_scanned"]) << count;
      EXPECT_EQ(infected, whole_.totals["infected"]) << count;
    }
}

// The read-ahead workers never see another shard's files, and a run
// without them lists the same.
TEST_F(ShardedTree, SameShardWithAndWithoutReadAhead) {
  for (const char* shard : {"--shard=1/3", "--shard=2/3", "--shard=3/3",
                            "--shard=1/3/1", "--shard=2/3/2"}) {
    const ShardRun serial = Scan({shard, "--threads=1", tree_});
    const ShardRun ahead = Scan({shard, tree_});
    EXPECT_EQ(serial.paths, ahead.paths) << shard;
    EXPECT_EQ(serial.totals, ahead.totals) << shard;
  }
}

TEST(PosixShard, BinaryRefusesBadValues) {
  testing::TempDir dir;
  for (const char* value :
       {"--shard", "--shard=", "--shard=0/2", "--shard=3/2", "--shard=1/70000",
        "--shard=a/b", "--shard=1/2/0", "--shard=1/2/65", "--shard=1/2/"}) {
    test::RunOptions options;
    options.separate_error = true;
    const auto r =
        RunProgram({BuiltBinary("velkscan"), value, dir.Path()}, options);
    EXPECT_EQ(r.exit_code, 2) << value;
    EXPECT_NE(r.error_output.find("--shard"), std::string::npos) << value;
    EXPECT_TRUE(r.output.empty()) << value;
  }
}

}  // namespace
}  // namespace velk::posix
