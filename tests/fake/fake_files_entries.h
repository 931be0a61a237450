// The inner records of the fake file system, shared by its two source
// files (the services and the test side).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake/fake_files.h"

namespace velk::fake {

inline constexpr std::int64_t kDefaultFreeSpace = 32 * 1024 * 1024;

// The text of a platform path as a std::string.
inline std::string ToString(std::span<const char> bytes) {
  return std::string(bytes.data(), bytes.size());
}

inline constexpr std::uint16_t kCriticalBase =
    150;  // I/O result of a failed one

struct FakeFiles::Entry {
  std::string name;
  std::uint8_t attributes = 0;
  PackedTime stamp;
  std::vector<std::uint8_t> bytes;
  std::vector<std::shared_ptr<Entry>> children;  // null: an erased slot
  std::uint16_t lock_error =
      0;  // every open fails with it (another program holds it)

  [[nodiscard]] bool IsDirectory() const {
    return (attributes & kAttrDirectory) != 0;
  }
  [[nodiscard]] bool IsLabel() const {
    return (attributes & kAttrVolumeLabel) != 0;
  }
  // A file or directory of that name (labels are not found by name).
  [[nodiscard]] std::shared_ptr<Entry> Child(const std::string& wanted) const {
    for (const auto& child : children) {
      if (child && !child->IsLabel() && child->name == wanted) return child;
    }
    return nullptr;
  }
  void Detach(const Entry* child) {
    for (auto& slot : children) {
      if (slot.get() == child) slot.reset();
    }
  }
};

struct FakeFiles::Drive {
  std::shared_ptr<Entry> root = std::make_shared<Entry>();
  std::vector<std::string> cwd;
  std::int64_t free_space = kDefaultFreeSpace;
  bool write_protected = false;
};

struct FakeFiles::OpenFile {
  std::shared_ptr<Entry> entry;
  int drive = 0;
  std::uint8_t access = 0;
  std::uint32_t position = 0;
  bool written = false;    // since open
  bool stamp_set = false;  // a stamp was set after the last write
  std::string path;
};

struct FakeFiles::Listing {
  std::shared_ptr<Entry> dir;
  std::string pattern;
  std::uint8_t mask = 0;
  bool dots = false;  // a subdirectory lists "." and ".." first
  std::size_t next = 0;
  int drive = 0;
  std::string path;
};

struct FakeFiles::Lookup {
  std::uint16_t error = 0;
  int drive = 0;
  std::shared_ptr<Entry> parent;  // null for a root
  std::shared_ptr<Entry> entry;   // null when missing
  std::string name;
  std::string full;
  bool trailing = false;
};

}  // namespace velk::fake
