// The check of a member as it streams out of its container: only the
// bytes the detection rule looks at are kept (the header and the block
// from the entry point), and the probe says when it has seen enough, so a
// member is never read further than its check needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/platform/verdict.h"
#include "core/rules/detect.h"
#include "core/rules/mz_header.h"
#include "core/rules/variants.h"

namespace velk::containers {

class MemberProbe {
 public:
  // `size`: the member's size, so the block from the entry point is known
  // to be complete when the member's end is reached.
  explicit MemberProbe(std::uint64_t size) : size_(size) {}

  // The member's next bytes, in order from offset 0.
  void Feed(std::span<const std::uint8_t> bytes);
  // True once more bytes would change nothing.
  [[nodiscard]] bool Done() const;
  // The member ended: what was fed is all of it.
  void End();
  // The verdict on what was fed, once Done or after End.
  [[nodiscard]] Verdict Result() const;
  // Whether the header fed so far has the MZ mark.
  [[nodiscard]] bool MzHeader() const;

 private:
  void Capture(std::uint64_t at, std::span<const std::uint8_t> bytes);
  void LocateEntry();

  std::uint64_t size_;
  std::uint64_t fed_ = 0;
  std::array<std::uint8_t, mz::kHeaderReadSize> header_{};
  std::size_t header_length_ = 0;
  bool entry_known_ = false;
  EntryRead next_;  // the block to keep, valid once entry_known_
  std::array<std::uint8_t, kEntryBlockSize> block_{};
  std::size_t block_length_ = 0;
};

}  // namespace velk::containers
