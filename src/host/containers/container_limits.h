// The limits that keep a hostile archive or disk image from exhausting
// memory or time. Each is a named constant; a limit reached is reported
// like a member that cannot be decoded, never passed as clean.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::containers {

// Containers inside containers: a loose file is level 1, a floppy image in
// a ZIP level 2, and so on; one nested deeper is not opened.
inline constexpr int kMaxNestingDepth = 6;
// Members of one container (files and directories of an image alike);
// those past it are not examined.
inline constexpr std::size_t kMaxMembers = 65536;
// Bytes decoded out of one container, and that number against the
// container's own size once past a floor (so a small archive of a mostly
// empty disk image still opens).
inline constexpr std::uint64_t kMaxInflatedBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxInflateRatio = 200;
inline constexpr std::uint64_t kInflateRatioFloor = 16ull << 20;
// A member is held in memory to be opened as a container up to this size;
// a larger one is named as not examined.
inline constexpr std::size_t kMaxHeldMemberBytes = 64u << 20;
// The dictionary an lzip stream may ask its decoder to allocate: the
// header names it, up to 512 MiB, before a byte is decoded. lzip itself
// uses at most 32 MiB at its strongest setting.
inline constexpr std::uint64_t kMaxLzipDictionaryBytes = 64ull << 20;
// Directory levels inside one FAT volume, and entries of one directory
// (the file system's own limit).
inline constexpr int kMaxFatDirectoryDepth = 32;
inline constexpr std::size_t kMaxFatDirectoryEntries = 65536;
// Logical partitions followed through the chain of extended boot records.
inline constexpr int kMaxLogicalPartitions = 32;
// What one file of the tree may cost, all its nested containers together
// (the limits above hold for each container alone, so containers that fan
// out inside each other would multiply them): members met, bytes decoded,
// and containers opened inside it. Past one, the rest of the file is not
// examined; everything met before it was.
inline constexpr std::size_t kMaxTotalMembers = 131072;
inline constexpr std::uint64_t kMaxTotalInflatedBytes = 2ull << 30;
inline constexpr std::size_t kMaxNestedContainers = 4096;

// The limits in force; tests make them small to reach them cheaply.
struct ContainerLimits {
  int nesting_depth = kMaxNestingDepth;
  std::size_t members = kMaxMembers;
  std::uint64_t inflated_bytes = kMaxInflatedBytes;
  std::uint64_t inflate_ratio = kMaxInflateRatio;
  std::uint64_t inflate_ratio_floor = kInflateRatioFloor;
  std::size_t held_member_bytes = kMaxHeldMemberBytes;
  std::size_t total_members = kMaxTotalMembers;
  std::uint64_t total_inflated_bytes = kMaxTotalInflatedBytes;
  std::size_t nested_containers = kMaxNestedContainers;
};

}  // namespace velk::containers
