// The ARJ reader.
#include "host/containers/arj_reader.h"

#include <zlib.h>

#include <array>
#include <string>
#include <vector>

#include "host/containers/decode_support.h"
#include "host/containers/dos_names.h"
#include "host/containers/lzh_decoder.h"

namespace velk::containers {
namespace {

constexpr std::uint8_t kMark0 = 0x60, kMark1 = 0xEA;
constexpr std::size_t kMinBasicHeader = 30;  // the fixed fields
constexpr std::size_t kMaxBasicHeader = 2600;
constexpr int kMaxExtendedHeaders = 16;  // per header; ARJ writes none
constexpr std::uint8_t kGarbled = 0x01;
constexpr std::uint8_t kVolume = 0x04;   // continues in the next volume
constexpr std::uint8_t kExtFile = 0x08;  // begins in the previous one
constexpr std::uint8_t kTypeBinary = 0, kTypeText = 1, kTypeMain = 2;
constexpr std::size_t kWindow = 26624;  // the fastest method's dictionary
constexpr unsigned kFastLengthBits = 7, kFastDistanceFirst = 9,
                   kFastDistanceLast = 13;
constexpr std::size_t kMinMatch = 3;

struct Header {
  std::vector<std::uint8_t> basic;
  std::uint64_t next = 0;  // the byte after it and its extended headers
};

enum class HeaderRead : std::uint8_t { kHeader, kEnd, kBad };

// The header at `at`: its mark, size, bytes and CRC-32, then the
// extended headers passed over.
HeaderRead ReadHeader(ByteSource& source, std::uint64_t at, Header& header) {
  std::array<std::uint8_t, 4> head{};
  if (!source.ReadExactly(at, head) || head[0] != kMark0 || head[1] != kMark1) {
    return HeaderRead::kBad;
  }
  const std::size_t size = Le16At(head, 2);
  if (size == 0) return HeaderRead::kEnd;
  if (size < kMinBasicHeader || size > kMaxBasicHeader) return HeaderRead::kBad;
  header.basic.assign(size + 4, 0);
  if (!source.ReadExactly(at + 4, header.basic)) return HeaderRead::kBad;
  const std::uint32_t stored = Le32At(header.basic, size);
  header.basic.resize(size);
  if (crc32(0, header.basic.data(), static_cast<uInt>(size)) != stored) {
    return HeaderRead::kBad;
  }
  std::uint64_t next = at + 4 + size + 4;
  for (int i = 0;; ++i) {
    std::array<std::uint8_t, 2> ext{};
    if (i == kMaxExtendedHeaders || !source.ReadExactly(next, ext)) {
      return HeaderRead::kBad;
    }
    next += 2;
    const std::size_t ext_size = Le16At(ext, 0);
    if (ext_size == 0) break;
    next += ext_size + 4;
  }
  header.next = next;
  return HeaderRead::kHeader;
}

// The name at the end of the fixed fields, '\' read as '/'.
std::string NameOf(const std::vector<std::uint8_t>& basic) {
  const std::size_t first = basic[0];
  std::string raw;
  for (std::size_t i = first; i < basic.size() && basic[i] != 0; ++i) {
    raw.push_back(basic[i] == '\\' ? '/' : static_cast<char>(basic[i]));
  }
  return ArchiveNameText(raw);
}

// Method 4: a unary-prefixed count of bits for the length, and for the
// distance.
std::uint32_t FastNumber(MsbBits& bits, unsigned first, unsigned last) {
  std::uint32_t plus = 0, power = 1u << first;
  unsigned width = first;
  for (; width < last; ++width) {
    if (bits.Get(1) == 0) break;
    plus += power;
    power <<= 1;
  }
  return plus + bits.Get(width);
}

bool DecodeFast(Bytes packed, std::size_t size,
                std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(size);
  BoundedOutput sink(out, size);
  MsbBits bits(packed);
  while (sink.Size() < size) {
    const std::uint32_t c = FastNumber(bits, 0, kFastLengthBits);
    if (bits.Overrun()) return false;
    if (c == 0) {
      if (!sink.Put(static_cast<std::uint8_t>(bits.Get(8)))) return false;
      continue;
    }
    const std::size_t length = c - 1 + kMinMatch;
    const std::size_t distance =
        FastNumber(bits, kFastDistanceFirst, kFastDistanceLast);
    if (distance >= kWindow || !sink.Copy(distance, length)) return false;
  }
  return true;
}

// The member's bytes decoded; the status that ends its stream.
StreamStatus Decode(std::uint8_t method, Bytes packed, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  bool ok = false;
  switch (method) {
    case 0:
      if (packed.size() != size) return StreamStatus::kDamaged;
      out.assign(packed.begin(), packed.end());
      return StreamStatus::kEnd;
    case 1:
    case 2:
    case 3:
      ok = DecodeLzh(packed, kArjLzh, size, out);
      break;
    case 4:
      ok = DecodeFast(packed, size, out);
      break;
    default:
      return StreamStatus::kUndecodable;
  }
  return ok ? StreamStatus::kEnd : StreamStatus::kUndecodable;
}

// One local header's member; false when the walk is to stop.
bool VisitMember(ByteSource& source, const Header& h, std::size_t member_bytes,
                 MemberVisitor& visitor, std::uint64_t& data_end) {
  const Bytes b = h.basic;
  const std::uint8_t flags = b[4], method = b[5], type = b[6];
  const std::uint64_t packed_size = Le32At(b, 12);
  const std::uint64_t size = Le32At(b, 16);
  const std::uint32_t crc = Le32At(b, 20);
  data_end = h.next + packed_size;
  if (b[0] < kMinBasicHeader || data_end > source.Size()) {
    visitor.Problem("", NotExaminedReason::kDamaged);
    return false;
  }
  if (type != kTypeBinary && type != kTypeText) {
    return visitor.Other() == Visit::kGoOn;
  }
  const std::string name = NameOf(h.basic);
  if ((flags & kGarbled) != 0) {
    return UnreadMember(visitor, name, size, StreamStatus::kEncrypted) ==
           Visit::kGoOn;
  }
  if ((flags & (kVolume | kExtFile)) != 0 || method > 4) {
    return UnreadMember(visitor, name, size, StreamStatus::kUndecodable) ==
           Visit::kGoOn;
  }
  if (size > member_bytes || packed_size > member_bytes) {
    if (visitor.Other() == Visit::kStop) return false;
    visitor.Problem(name, NotExaminedReason::kTooLarge);
    return true;
  }
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(packed_size));
  if (!source.ReadExactly(h.next, packed)) {
    visitor.Problem("", NotExaminedReason::kDamaged);
    return false;
  }
  std::vector<std::uint8_t> out;
  StreamStatus end =
      Decode(method, packed, static_cast<std::size_t>(size), out);
  if (end == StreamStatus::kEnd &&
      crc32(0, out.data(), static_cast<uInt>(out.size())) != crc) {
    end = StreamStatus::kUndecodable;
  }
  MemberInfo info{name, size, true};
  HeldStream stream(out, end);
  return visitor.File(info, stream) == Visit::kGoOn;
}

}  // namespace

std::optional<std::uint64_t> FindArjInProgram(ByteSource& source) {
  const std::uint64_t span = std::min(source.Size(), kArjSfxSearchBytes);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(span));
  const std::int64_t got = source.ReadAt(0, bytes);
  if (got <= 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(got));
  for (std::size_t at = 0; at + 4 + kMinBasicHeader <= bytes.size(); ++at) {
    if (bytes[at] != kMark0 || bytes[at + 1] != kMark1) continue;
    // The sizes and the type, before the CRC: a program full of marks
    // costs no more than a read.
    const std::size_t size = Le16At(bytes, at + 2);
    if (size < kMinBasicHeader || size > kMaxBasicHeader ||
        bytes[at + 4] < kMinBasicHeader || bytes[at + 4] > size ||
        bytes[at + 4 + 6] != kTypeMain) {
      continue;
    }
    Header h;
    if (ReadHeader(source, at, h) == HeaderRead::kHeader &&
        h.basic[6] == kTypeMain) {
      return at;
    }
  }
  return std::nullopt;
}

void ReadArj(ByteSource& source, std::uint64_t start, std::size_t member_bytes,
             MemberVisitor& visitor) {
  Header h;
  if (ReadHeader(source, start, h) != HeaderRead::kHeader) {
    visitor.Problem("", NotExaminedReason::kDamaged);
    return;
  }
  std::uint64_t at = h.next;
  // Each member moves `at` forward by its header at least: the walk ends.
  while (true) {
    const HeaderRead read = ReadHeader(source, at, h);
    if (read == HeaderRead::kEnd) return;
    if (read == HeaderRead::kBad) {
      visitor.Problem("", NotExaminedReason::kDamaged);
      return;
    }
    std::uint64_t data_end = 0;
    if (!VisitMember(source, h, member_bytes, visitor, data_end)) return;
    at = data_end;
  }
}

}  // namespace velk::containers
