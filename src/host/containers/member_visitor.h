// What a reader of a container (an archive, a FAT volume) hands the
// scanner: each member with a stream of its bytes, and the problems that
// keep a member or the rest of the container from being examined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/platform/verdict.h"

namespace velk::containers {

enum class StreamStatus : std::uint8_t {
  kOk,           // bytes were delivered
  kEnd,          // the member's end
  kUndecodable,  // its method is not decoded here, or its data is bad
  kEncrypted,
  kDamaged,  // the container's structure breaks inside this member
};

// A member's bytes, in order, from offset 0.
class MemberStream {
 public:
  // Fills up to out.size() bytes; `got` is the count (kOk only).
  virtual StreamStatus Read(std::span<std::uint8_t> out, std::size_t& got) = 0;

 protected:
  ~MemberStream() = default;
};

struct MemberInfo {
  // The member's path inside its container, "/" between names, UTF-8.
  std::string path;
  std::uint64_t size = 0;
  bool size_known = true;
  // False when the container's name could not be read (the path is then
  // a stand-in): the member is checked whatever its name.
  bool name_known = true;
  // The path in the DOS 8.3 names when it differs from `path` (a FAT
  // volume's long names); empty otherwise.
  std::string short_path{};
};

enum class Visit : std::uint8_t { kGoOn, kStop };

class MemberVisitor {
 public:
  // A file of the container. kStop ends the walk of the container (a
  // limit was reached and reported).
  virtual Visit File(const MemberInfo& member, MemberStream& stream) = 0;
  // A directory, or another entry that holds no file bytes: counts
  // against the member limit only.
  virtual Visit Other() = 0;
  // Bytes a reader decoded on its own to pass over the rest of a member
  // (in solid or wholly compressed archives): they count against the
  // container's limits as the bytes read through a stream do.
  virtual Visit Decoded(std::uint64_t bytes) = 0;
  // A member (`path` inside the container), or with an empty path the
  // container itself from here on, could not be examined.
  virtual void Problem(const std::string& path, NotExaminedReason reason) = 0;
  // The reader found the archive to be a ZIP (told before its members).
  virtual void IsZip() {}

 protected:
  ~MemberVisitor() = default;
};

}  // namespace velk::containers
