// --shard=K/N: the stable hash of a directory's relative path.
#include "host/posix/posix_shard.h"

#include <algorithm>
#include <charconv>

namespace velk::posix {
namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The whole text must be one decimal number that fits 32 bits: "", "+3", "12x" and "4294967296"
// all fail.
bool ReadNumber(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// `path` below `root` (both canonical), or nothing when it is not.
bool RelativeTo(std::string_view root, std::string_view path,
                std::string_view& relative) {
  if (path == root) {
    relative = {};
    return true;
  }
  // The host's root "/" is the prefix of every path.
  const std::string_view prefix = root == "/" ? std::string_view{} : root;
  // The size test comes first, so the index after it is in range and a name follows the slash. The
  // slash test keeps "/a/bcd" from passing as below "/a/b".
  if (path.size() <= prefix.size() + 1 || !path.starts_with(prefix) ||
      path[prefix.size()] != '/') {
    return false;
  }
  relative = path.substr(prefix.size() + 1);
  return true;
}

}  // namespace

std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t hash = kFnvOffset;
  for (const char c : bytes) {
    // Without the cast, bytes from 0x80 up would sign-extend where char is signed, and machines
    // would disagree on the shard.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::uint32_t ShardOf(std::string_view relative, std::uint32_t count) {
  // This also keeps a count of 0 away from the modulo.
  if (count <= 1) return 1;
  return static_cast<std::uint32_t>(Fnv1a64(relative) % count) + 1;
}

std::string_view ShardKey(std::string_view relative, std::uint32_t depth) {
  std::size_t from = 0;
  // With depth 2, "a/b/c/d" gives "a/b": the slash at 1 moves `from` to 2, the slash at 3 ends the
  // key. "a/b" runs out of slashes and is returned whole, as is any path at depth 0.
  for (std::uint32_t level = 1; level <= depth; ++level) {
    const std::size_t slash = relative.find('/', from);
    if (slash == std::string_view::npos) break;
    if (level == depth) return relative.substr(0, slash);
    from = slash + 1;
  }
  return relative;
}

bool ReadShard(std::string_view text, Shard& shard) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view rest = text.substr(slash + 1);
  std::string_view depth_text;
  const std::size_t second = rest.find('/');
  const bool deep = second != std::string_view::npos;
  if (deep) {
    depth_text = rest.substr(second + 1);
    rest = rest.substr(0, second);
  }
  std::uint32_t index = 0, count = 0, depth = 0;
  if (!ReadNumber(text.substr(0, slash), index) || !ReadNumber(rest, count)) {
    return false;
  }
  if (index < 1 || count < 1 || index > count || count > kMostShards) {
    return false;
  }
  // "1/4" leaves depth at 0, but a written depth must be at least 1, so "1/4/" and "1/4/0" fail.
  if (deep && (!ReadNumber(depth_text, depth) || depth < 1 ||
               depth > kMostShardDepth)) {
    return false;
  }
  // Written only after every check, so a failed read leaves the caller's shard untouched.
  shard.index = index;
  shard.count = count;
  shard.depth = depth;
  return true;
}

bool ShardFilter::KeepsFilesOf(std::string_view path) {
  if (shard_.Whole()) return true;
  std::string_view relative;
  // Enters measures against the root set here, so this call has to come first for a new tree.
  if (!rooted_ || !RelativeTo(root_, path, relative)) {
    root_.assign(path);
    rooted_ = true;
    relative = {};
  }
  return ShardOf(ShardKey(relative, shard_.depth), shard_.count) ==
         shard_.index;
}

bool ShardFilter::Enters(std::string_view path) const {
  std::string_view relative;
  if (!Prunes() || !rooted_ || !RelativeTo(root_, path, relative)) {
    return true;
  }
  // Above the split every shard passes through; at it, a subtree is one
  // shard's whole.
  const auto levels = static_cast<std::size_t>(
                          std::count(relative.begin(), relative.end(), '/')) +
                      1;
  // "a/b" has one slash and so two levels: at depth 2, "a" is entered whatever its hash, and "a/b"
  // is judged below.
  if (levels < shard_.depth) return true;
  // KeepsFilesOf uses this same key for everything deeper, so a refused subtree holds no files of
  // this shard.
  return ShardOf(ShardKey(relative, shard_.depth), shard_.count) ==
         shard_.index;
}

}  // namespace velk::posix
