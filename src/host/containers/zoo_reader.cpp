// The ZOO reader.
#include "host/containers/zoo_reader.h"

#include <array>
#include <string>
#include <vector>

#include "host/containers/decode_support.h"
#include "host/containers/dos_names.h"
#include "host/containers/lzh_decoder.h"

namespace velk::containers {
namespace {

// Walks the archive's chain of entries by absolute file offset, unpacks each live member whole in
// memory and hands it to the visitor with a status. ReadZoo drives: ParseEntry turns raw bytes
// into an Entry, Decode picks the method, and the CRC is compared last. A break in the chain ends
// the walk with a nameless kDamaged, while a member that fails to decode still goes to the visitor
// as kUndecodable and the walk goes on.
constexpr std::uint32_t kTag = 0xFDC4A7DC;
constexpr std::size_t kTagAt = 20, kStartAt = 24;
constexpr std::size_t kArchiveHeader = 34;
constexpr std::size_t kEntry = 51;  // the fixed fields of an entry
// 568 bytes: the two length bytes sit at 56 and 57 and the names start at 58, so even two lengths
// of 255 stay inside the buffer.
constexpr std::size_t kLongEntry = kEntry + 5 + 2 + 255 + 255;
constexpr std::size_t kShortName = 13;
constexpr std::uint8_t kStored = 0, kLzw = 1, kLh5 = 2;
constexpr std::uint8_t kTypeLong = 2;  // with the variable part
constexpr unsigned kLzwFirstBits = 9, kLzwMaxBits = 13;
constexpr std::uint32_t kLzwClear = 256, kLzwEnd = 257, kLzwFirstFree = 258;

// ZOO's LZW: codes from the low bit up in one run of bits, 256 clearing
// the table and 257 ending the data.
bool Unlzw(Bytes in, BoundedOutput& out) {
  constexpr std::uint32_t kTable = 1u << kLzwMaxBits;
  std::vector<std::uint16_t> prefix(kTable);
  std::vector<std::uint8_t> suffix(kTable), stack;
  std::size_t bit = 0;
  unsigned bits = kLzwFirstBits;
  std::uint32_t max_code = 1u << bits, free_code = kLzwFirstFree;
  // -1 means that no code has been taken yet; after the first literal it holds the previous code.
  std::int32_t old = -1;
  std::uint8_t first = 0;
  auto next = [&]() -> std::int32_t {
    if (bit + bits > in.size() * 8) return -1;
    std::uint32_t code = 0;
    for (unsigned i = 0; i < bits; ++i, ++bit) {
      // The first bit read becomes the code's lowest. At nine bits the bytes 00 01 give 256: eight
      // zero bits, then bit 0 of the second byte as bit 8.
      code |= ((static_cast<unsigned>(in[bit / 8]) >> (bit % 8)) & 1u) << i;
    }
    return static_cast<std::int32_t>(code);
  };
  // Each code takes nine bits at least: the loop ends with the data.
  while (true) {
    std::int32_t code = next();
    if (code < 0) return false;  // the data ends before its end code
    if (static_cast<std::uint32_t>(code) == kLzwEnd) return true;
    // The old table contents may stay: codes above free_code are refused, so a stale slot is not
    // reached before it is written again. The code after a clear must be a literal or the end, and
    // adds no entry.
    if (static_cast<std::uint32_t>(code) == kLzwClear) {
      bits = kLzwFirstBits;
      max_code = 1u << bits;
      free_code = kLzwFirstFree;
      code = next();
      if (static_cast<std::uint32_t>(code) == kLzwEnd) return true;  // empty
      if (code < 0 || code > 255) return false;
      old = code;
      first = static_cast<std::uint8_t>(code);
      if (!out.Put(first)) return false;
      continue;
    }
    if (old < 0) {
      // Data that does not begin with a clear code starts as after one.
      if (code > 255) return false;
      old = code;
      first = static_cast<std::uint8_t>(code);
      if (!out.Put(first)) return false;
      continue;
    }
    const std::int32_t in_code = code;
    std::uint32_t c = static_cast<std::uint32_t>(code);
    stack.clear();
    if (c > free_code || c == kLzwEnd || c == kLzwClear) return false;
    // The code may name the entry this very step is about to add: the previous string plus its own
    // first byte. After a clear, the codes 65, 258 give "A", then "AA". The byte is pushed first
    // because the stack is emptied backwards.
    if (c == free_code) {
      stack.push_back(first);
      c = static_cast<std::uint32_t>(old);
    }
    // Each entry's prefix is older than it: the walk ends.
    while (c > 255) {
      stack.push_back(suffix[c]);
      c = prefix[c];
    }
    first = static_cast<std::uint8_t>(c);
    stack.push_back(first);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (!out.Put(*it)) return false;
    }
    // Once 8192 entries exist no more are added, and decoding goes on with the full table until a
    // clear code.
    if (free_code < kTable) {
      prefix[free_code] = static_cast<std::uint16_t>(old);
      suffix[free_code] = first;
      ++free_code;
      // The width grows as soon as the next free code no longer fits: adding entry 511 makes
      // free_code 512, and the next code is read with ten bits. It stops at thirteen.
      if (free_code >= max_code && bits < kLzwMaxBits) {
        ++bits;
        max_code <<= 1;
      }
    }
    // The code as read, since c has been walked down to a literal by now.
    old = in_code;
  }
}

// Gives kEnd only when the output has exactly the size the entry states; short output counts as
// undecodable even if the decoder itself was content.
StreamStatus Decode(std::uint8_t method, Bytes in, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  bool ok = false;
  if (method == kStored) {
    if (in.size() != size) return StreamStatus::kUndecodable;
    out.assign(in.begin(), in.end());
    ok = true;
  } else if (method == kLzw) {
    BoundedOutput sink(out, size);
    ok = Unlzw(in, sink);
  } else if (method == kLh5) {
    // Qualified because the method byte kLh5 above hides the name declared in the enclosing
    // namespace.
    ok = DecodeLzh(in, containers::kLh5, size, out);
  } else {
    return StreamStatus::kUndecodable;
  }
  return ok && out.size() == size ? StreamStatus::kEnd
                                  : StreamStatus::kUndecodable;
}

// `next` and `data` are offsets from the start of the archive, not from the entry; a `next` of 0
// marks the end of the chain.
struct Entry {
  std::uint8_t method = 0;
  std::uint64_t next = 0, data = 0, size = 0, packed = 0;
  std::uint16_t crc = 0;
  bool deleted = false;
  std::string name;
};

// Stops at the first zero byte or at the end of the field, so a name that fills its field needs no
// terminator.
std::string Text(Bytes b) {
  std::string raw;
  for (const std::uint8_t c : b) {
    if (c == 0) break;
    raw.push_back(c == '\\' ? '/' : static_cast<char>(c));
  }
  return raw;
}

// The entry in `b` (kLongEntry bytes, zero past the file's end).
bool ParseEntry(Bytes b, Entry& e) {
  if (Le32At(b, 0) != kTag) return false;
  const std::uint8_t type = b[4];
  e.method = b[5];
  e.next = Le32At(b, 6);
  e.data = Le32At(b, 10);
  e.crc = static_cast<std::uint16_t>(Le16At(b, 18));
  e.size = Le32At(b, 20);
  e.packed = Le32At(b, 24);
  e.deleted = b[30] != 0;
  std::string name = Text(b.subspan(38, kShortName));
  // The long name, if there is one, replaces the short one, and the directory goes in front:
  // "SRC\LIB" and "main.c" give "SRC/LIB/main.c". Where the file ended early both lengths read as
  // 0 and the short name stands.
  if (type == kTypeLong) {
    const std::size_t names = kEntry + 5;
    const std::size_t name_length = b[names], dir_length = b[names + 1];
    const Bytes long_name = b.subspan(names + 2, name_length);
    const Bytes dir = b.subspan(names + 2 + name_length, dir_length);
    if (name_length > 0) name = Text(long_name);
    const std::string d = Text(dir);
    if (!d.empty()) name = (d.back() == '/' ? d : d + "/") + name;
  }
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) name = "data";
  e.name = ArchiveNameText(name);
  return true;
}

}  // namespace

bool IsZoo(std::span<const std::uint8_t> head) {
  return head.size() >= kArchiveHeader && Le32At(head, kTagAt) == kTag &&
         Le32At(head, kStartAt) >= kArchiveHeader;
}

void ReadZoo(ByteSource& source, std::size_t member_bytes,
             MemberVisitor& visitor) {
  std::array<std::uint8_t, kArchiveHeader> header{};
  if (!source.ReadExactly(0, header) || !IsZoo(header)) {
    visitor.Problem("", NotExaminedReason::kDamaged);
    return;
  }
  std::uint64_t at = Le32At(header, kStartAt);
  // Each entry must point past itself: the chain ends.
  while (true) {
    std::array<std::uint8_t, kLongEntry> raw{};
    const std::int64_t got = source.ReadAt(at, raw);
    Entry e;
    // The fixed fields are enough: an entry near the end of the file may be shorter than the long
    // form.
    if (got < static_cast<std::int64_t>(kEntry) || !ParseEntry(raw, e)) {
      visitor.Problem("", NotExaminedReason::kDamaged);
      return;
    }
    if (e.next == 0) return;  // the chain's last, empty entry
    // The fields are 32 bits wide in the file but summed in 64, so data + packed cannot wrap round
    // the size check. A `next` beyond the file is caught by the short read of the next turn.
    if (e.next <= at || e.data + e.packed > source.Size()) {
      visitor.Problem("", NotExaminedReason::kDamaged);
      return;
    }
    // Moved on before the skips below, so that each `continue` lands on the following entry.
    at = e.next;
    if (e.deleted) continue;
    // Both sizes come from the archive and are held to the limit before anything is allocated from
    // them.
    if (e.size > member_bytes || e.packed > member_bytes) {
      if (visitor.Other() == Visit::kStop) return;
      visitor.Problem(e.name, NotExaminedReason::kTooLarge);
      continue;
    }
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(e.packed));
    if (!source.ReadExactly(e.data, packed)) {
      visitor.Problem("", NotExaminedReason::kDamaged);
      return;
    }
    std::vector<std::uint8_t> out;
    StreamStatus end =
        Decode(e.method, packed, static_cast<std::size_t>(e.size), out);
    // The CRC covers the unpacked bytes, so it is compared only once decoding has succeeded.
    if (end == StreamStatus::kEnd && ArcCrc16(out) != e.crc) {
      end = StreamStatus::kUndecodable;
    }
    HeldStream stream(out, end);
    if (visitor.File({e.name, e.size, true}, stream) == Visit::kStop) return;
  }
}

}  // namespace velk::containers
