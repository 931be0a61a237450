// The ARC reader.
#include "host/containers/arc_reader.h"

#include <array>
#include <string>
#include <vector>

#include "host/containers/decode_support.h"
#include "host/containers/dos_names.h"
#include "host/containers/squeeze.h"

namespace velk::containers {
namespace {

// Recognises an ARC archive by its first header and walks its members in file order, giving the
// visitor a member's unpacked bytes or the reason it was not read. ReadArc takes each header apart
// with ParseHeader, reads the packed bytes and hands them to Decode, which chooses the unpacking
// steps by method. The LZW methods run through Unlzw, which draws its codes from LzwCodes; both
// depend on the same next free table entry, since that number decides when codes grow wider. The
// CRC is checked last, over the unpacked bytes.
constexpr std::uint8_t kMark = 0x1A;
constexpr std::uint8_t kOldStored = 1;   // its header has no original size
constexpr std::uint8_t kMaxMethod = 11;  // what a first header may carry
constexpr std::size_t kNameBytes = 13;
// 25 bytes: mark and method, the name, the packed size (4), four bytes that are not read here, and
// the CRC (2). The newer header adds the original size, 29 in all.
constexpr std::size_t kOldHeader = 2 + kNameBytes + 10;
constexpr std::size_t kHeader = kOldHeader + 4;
constexpr unsigned kLzwFirstBits = 9;
constexpr unsigned kCrunchBits = 12, kSquashBits = 13;
constexpr std::uint32_t kLzwClear = 256, kLzwFirstFree = 257;

// LZW codes as compress writes them: from the low bit up, read in groups
// of as many bytes as a code has bits, a group's rest dropped when the
// width changes or the table is cleared.
class LzwCodes {
 public:
  LzwCodes(Bytes in, unsigned max_bits) : in_(in), max_bits_(max_bits) {}

  // The next code; -1 at the end.
  std::int32_t Next(std::uint32_t free_entry, bool cleared) {
    // A free entry above max_code_ means that the next code may need another bit: at 512, codes go
    // from 9 to 10 bits.
    if (cleared || offset_ >= group_bits_ || free_entry > max_code_) {
      if (free_entry > max_code_ && !cleared) {
        ++bits_;
        // At full width the limit is one past the largest code, 4096 for 12 bits. Unlzw stops
        // filling its table at that same number, so the width never passes max_bits_.
        max_code_ = bits_ == max_bits_ ? (1u << max_bits_) : (1u << bits_) - 1;
      }
      if (cleared) {
        bits_ = kLzwFirstBits;
        max_code_ = (1u << bits_) - 1;
      }
      if (at_ >= in_.size()) return -1;
      group_ = in_.subspan(at_, std::min<std::size_t>(bits_, in_.size() - at_));
      at_ += group_.size();
      offset_ = 0;
      group_bits_ = group_.size() * 8;
      if (group_bits_ < bits_) return -1;
      // Leaves only the offsets at which a whole code still fits. A 9-byte group gives 72 - 8 =
      // 64, so codes start at 0, 9 and so on up to 63; a 3-byte tail gives two codes and its last
      // 6 bits are dropped.
      group_bits_ -= bits_ - 1;
    }
    std::uint32_t code = 0;
    for (unsigned i = 0; i < bits_; ++i, ++offset_) {
      code |=
          static_cast<std::uint32_t>(
              (static_cast<unsigned>(group_[offset_ / 8]) >> (offset_ % 8)) &
              1u)
          << i;
    }
    return static_cast<std::int32_t>(code);
  }

 private:
  Bytes in_;
  unsigned max_bits_;
  unsigned bits_ = kLzwFirstBits;
  std::uint32_t max_code_ = (1u << kLzwFirstBits) - 1;
  std::size_t at_ = 0;
  Bytes group_;
  std::size_t offset_ = 0, group_bits_ = 0;
};

bool Unlzw(Bytes in, unsigned max_bits, BoundedOutput& out) {
  const std::uint32_t table_size = 1u << max_bits;
  std::vector<std::uint16_t> prefix(table_size);
  std::vector<std::uint8_t> suffix(table_size), stack;
  for (std::uint32_t i = 0; i < 256; ++i)
    suffix[i] = static_cast<std::uint8_t>(i);
  LzwCodes codes(in, max_bits);
  std::uint32_t free_entry = kLzwFirstFree;
  std::int32_t old = codes.Next(free_entry, false);
  // Empty input is no failure here; Decode compares the output's length with the header's.
  if (old < 0) return true;
  if (old >= 256) return false;
  std::uint8_t first = static_cast<std::uint8_t>(old);
  if (!out.Put(first)) return false;
  bool cleared = false;
  while (true) {
    std::int32_t code = codes.Next(free_entry, cleared);
    cleared = false;
    if (code < 0) return true;
    if (static_cast<std::uint32_t>(code) == kLzwClear) {
      // One below the first free entry, because the code after a clear also passes through the
      // table update below. That fills slot 256, which is never looked up since 256 is the clear
      // code, and real entries start at 257 again.
      free_entry = kLzwFirstFree - 1;
      code = codes.Next(free_entry, true);
      if (code < 0) return true;
      if (code >= 256) return false;
    }
    const std::int32_t in_code = code;
    stack.clear();
    std::uint32_t c = static_cast<std::uint32_t>(code);
    if (c > free_entry) return false;
    // The code names the entry that is only about to be made: the previous string plus its own
    // first byte. After 65, a code of 257 pushes 65, falls back to 65 and puts out 65 65.
    if (c == free_entry) {
      stack.push_back(first);
      c = static_cast<std::uint32_t>(old);
    }
    // Each prefix is an older entry than its code: the walk ends.
    while (c >= 256) {
      stack.push_back(suffix[c]);
      c = prefix[c];
    }
    first = suffix[c];
    stack.push_back(first);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (!out.Put(*it)) return false;
    }
    // A full table is kept as it is and goes on decoding until a clear code.
    if (free_entry < table_size) {
      prefix[free_entry] = static_cast<std::uint16_t>(old);
      suffix[free_entry] = first;
      ++free_entry;
    }
    old = in_code;
  }
}

bool Decoded(std::uint8_t method) {
  return (method >= 1 && method <= 4) || method == 8 || method == 9;
}

// Runs written out take at most two bytes for each byte they stand for.
std::size_t RunsLimit(std::size_t size) { return size * 2 + 2; }

// The member's bytes decoded into `out` (at most `size`); its stream's
// end.
StreamStatus Decode(std::uint8_t method, Bytes in, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  BoundedOutput sink(out, size);
  std::vector<std::uint8_t> runs;
  bool ok = false;
  switch (method) {
    case 1:
    case 2:
      if (in.size() != size) return StreamStatus::kUndecodable;
      out.assign(in.begin(), in.end());
      ok = true;
      break;
    case 3:
      ok = Unrun(in, sink);
      break;
    case 4:
      ok = Unsqueeze(in, RunsLimit(size), runs) && Unrun(runs, sink);
      break;
    case 8: {
      // A crunched member starts with its code width, which must be 12 and is skipped. Squashed
      // data (method 9) has neither this byte nor a run stage.
      if (in.empty() || in[0] != kCrunchBits) return StreamStatus::kUndecodable;
      BoundedOutput packed(runs, RunsLimit(size));
      ok = Unlzw(in.subspan(1), kCrunchBits, packed) && Unrun(runs, sink);
      break;
    }
    case 9:
      ok = Unlzw(in, kSquashBits, sink);
      break;
    default:
      return StreamStatus::kUndecodable;
  }
  return ok && out.size() == size ? StreamStatus::kEnd
                                  : StreamStatus::kUndecodable;
}

struct ArcHeader {
  std::uint8_t method = 0;
  std::string name;
  std::uint64_t packed = 0, size = 0;
  std::uint16_t crc = 0;
  std::size_t length = 0;  // of the header
};

// The header in `b` (at least kHeader bytes, zero-padded past the end).
bool ParseHeader(Bytes b, ArcHeader& h) {
  if (b[0] != kMark) return false;
  h.method = b[1];
  std::string raw;
  std::size_t i = 0;
  for (; i < kNameBytes && b[2 + i] != 0; ++i) {
    if (b[2 + i] < 0x20) return false;
    raw.push_back(static_cast<char>(b[2 + i]));
  }
  // The name must have its closing zero within the 13 bytes, so it has at most 12 characters.
  if (i == kNameBytes || raw.empty()) return false;
  h.name = ArchiveNameText(raw);
  h.packed = Le32At(b, 15);
  h.crc = static_cast<std::uint16_t>(Le16At(b, 23));
  h.length = h.method == kOldStored ? kOldHeader : kHeader;
  h.size = h.method == kOldStored ? h.packed : Le32At(b, 25);
  return true;
}

}  // namespace

bool LooksLikeArc(std::span<const std::uint8_t> head, std::uint64_t size) {
  if (head.size() < kHeader || head[0] != kMark || head[1] == 0 ||
      head[1] > kMaxMethod) {
    return false;
  }
  ArcHeader h;
  return ParseHeader(head, h) && h.length + h.packed <= size;
}

void ReadArc(ByteSource& source, std::size_t member_bytes,
             MemberVisitor& visitor) {
  std::uint64_t at = 0;
  // Each member moves `at` on by its header at least: the walk ends.
  while (true) {
    std::array<std::uint8_t, kHeader> head{};
    const std::int64_t got = source.ReadAt(at, head);
    if (got >= 2 && head[0] == kMark && head[1] == 0) return;  // the end
    if (got <= 0 && at == source.Size()) return;  // no end mark: still whole
    ArcHeader h;
    // ParseHeader has to come before the tests that read `h`. Only the old stored header may be as
    // short as 25 bytes.
    if (got < static_cast<std::int64_t>(kOldHeader) || !ParseHeader(head, h) ||
        (h.method != kOldStored && got < static_cast<std::int64_t>(kHeader)) ||
        at + h.length + h.packed > source.Size()) {
      visitor.Problem("", NotExaminedReason::kDamaged);
      return;
    }
    const std::uint64_t data = at + h.length;
    // Moved on before the member is judged, so that each `continue` below lands on the next
    // header.
    at = data + h.packed;
    // Both sizes are held to the limit before a buffer is made from either.
    if (h.size > member_bytes || h.packed > member_bytes) {
      if (visitor.Other() == Visit::kStop) return;
      visitor.Problem(h.name, NotExaminedReason::kTooLarge);
      continue;
    }
    if (!Decoded(h.method)) {
      if (UnreadMember(visitor, h.name, h.size, StreamStatus::kUndecodable) ==
          Visit::kStop) {
        return;
      }
      continue;
    }
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(h.packed));
    if (!source.ReadExactly(data, packed)) {
      visitor.Problem("", NotExaminedReason::kDamaged);
      return;
    }
    std::vector<std::uint8_t> out;
    StreamStatus end =
        Decode(h.method, packed, static_cast<std::size_t>(h.size), out);
    // A wrong CRC only changes the stream's end; the visitor still gets the member.
    if (end == StreamStatus::kEnd && ArcCrc16(out) != h.crc) {
      end = StreamStatus::kUndecodable;
    }
    const MemberInfo info{h.name, h.size, true};
    HeldStream stream(out, end);
    if (visitor.File(info, stream) == Visit::kStop) return;
  }
}

}  // namespace velk::containers
