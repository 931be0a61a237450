// The streaming check of a member.
#include "host/containers/member_probe.h"

#include <algorithm>

#include "core/platform/assert.h"
#include "core/rules/entry_point.h"

namespace velk::containers {

void MemberProbe::Feed(std::span<const std::uint8_t> bytes) {
  const std::uint64_t at = fed_;
  fed_ += bytes.size();
  // The header: the first 30 bytes. Until it is complete every byte fed
  // went into it, so this chunk continues it.
  if (header_length_ < header_.size()) {
    const std::size_t n =
        std::min(header_.size() - header_length_, bytes.size());
    std::copy_n(bytes.begin(), n,
                header_.begin() + static_cast<std::ptrdiff_t>(header_length_));
    header_length_ += n;
  }
  if (!entry_known_ && (header_length_ == header_.size() || fed_ >= size_)) {
    LocateEntry();
  }
  if (!entry_known_ || next_.length == 0) return;
  // Bytes below the header's end are in the header already.
  const std::uint64_t from = std::max<std::uint64_t>(at, header_length_);
  if (from < fed_) {
    Capture(from, bytes.subspan(static_cast<std::size_t>(from - at)));
  }
}

// The block to keep, as the rules say. Its end is not cut at the size the
// container states: Done stops the feed there, and every byte fed before
// is the member's.
void MemberProbe::LocateEntry() {
  entry_known_ = true;
  next_ = NextRead(std::span(header_).first(header_length_), kSizeUnknown);
  if (next_.length == 0) return;
  const auto entry = static_cast<std::uint64_t>(next_.offset);
  if (entry < header_length_) {
    Capture(entry, std::span(header_).subspan(static_cast<std::size_t>(entry),
                                              header_length_ - entry));
  }
}

// Keeps what of `bytes` (which begin at offset `at`) falls inside the
// block from the entry point.
void MemberProbe::Capture(std::uint64_t at,
                          std::span<const std::uint8_t> bytes) {
  const auto entry = static_cast<std::uint64_t>(next_.offset);
  const std::uint64_t block_end = entry + next_.length;
  const std::uint64_t start = std::max(at, entry);
  const std::uint64_t end = std::min(at + bytes.size(), block_end);
  // Only bytes that continue the block, in order.
  if (start >= end || start != entry + block_length_) return;
  const auto n = static_cast<std::size_t>(end - start);
  VELK_ASSERT(block_length_ + n <= block_.size());
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start - at), n,
              block_.begin() + static_cast<std::ptrdiff_t>(block_length_));
  block_length_ += n;
}

bool MemberProbe::Done() const {
  if (fed_ >= size_) return true;
  if (!entry_known_) return false;
  return block_length_ == next_.length;
}

void MemberProbe::End() {
  if (!entry_known_) LocateEntry();
}

bool MemberProbe::MzHeader() const {
  return HasMzMark(std::span(header_).first(header_length_));
}

Verdict MemberProbe::Result() const {
  if (!entry_known_) return {};
  return Detect(std::span(header_).first(header_length_),
                std::span(block_).first(block_length_));
}

}  // namespace velk::containers
