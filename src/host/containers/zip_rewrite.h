// The rewrite of a ZIP archive through libzip, in memory: members
// replaced by new bytes (stored anew, deflated) or deleted, every other
// member copied as it is stored (its compressed bytes untouched), the
// archive's and the files' comments, times and attributes kept. The new
// archive comes back as bytes; the caller puts it in the file's place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velk::containers {

enum class ZipStep : std::uint8_t {
  kDone,
  kNotFound,       // no entry of that name, or more than one
  kChanged,        // the entry does not hold the bytes that were checked
  kEncrypted,      // an encrypted entry: its bytes cannot be checked
  kRefused,        // libzip does not open the archive, or that entry
  kPrefixNotKept,  // bytes before the first entry, which libzip drops
  kWriteFailed,    // the new archive could not be made
};

class ZipEditor {
 public:
  ZipEditor();
  ZipEditor(const ZipEditor&) = delete;
  ZipEditor& operator=(const ZipEditor&) = delete;
  // Opens `archive` (the caller keeps it alive and unchanged until the
  // editor is gone); kRefused, kPrefixNotKept where it cannot be
  // rewritten.
  [[nodiscard]] ZipStep Open(std::span<const std::uint8_t> archive);
  ~ZipEditor();

  // The one regular entry named `path` (as the reader named it).
  [[nodiscard]] std::optional<std::uint64_t> Find(const std::string& path);
  // The entry's whole bytes, at most `limit` of them.
  [[nodiscard]] ZipStep Read(std::uint64_t index, std::size_t limit,
                             std::vector<std::uint8_t>& out);
  // Replaces the entry by `bytes` (copied), deflated; with `lower_stamp`
  // the infection's mark is taken off its time stamp (a repaired
  // program), else the stamp stays.
  [[nodiscard]] ZipStep Replace(std::uint64_t index,
                                std::span<const std::uint8_t> bytes,
                                bool lower_stamp);
  [[nodiscard]] ZipStep Erase(std::uint64_t index);
  // The new archive; every entry left alone is checked to be still there
  // with its name, size and CRC.
  [[nodiscard]] ZipStep Finish(std::vector<std::uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velk::containers
