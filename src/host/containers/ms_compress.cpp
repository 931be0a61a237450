// The SZDD and KWAJ reader.
#include "host/containers/ms_compress.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "host/containers/decode_support.h"
#include "host/containers/dos_names.h"

namespace velk::containers {
namespace {

constexpr std::array<std::uint8_t, 8> kSzdd = {'S',  'Z',  'D',  'D',
                                               0x88, 0xF0, 0x27, 0x33};
constexpr std::array<std::uint8_t, 8> kKwaj = {'K',  'W',  'A',  'J',
                                               0x88, 0xF0, 0x27, 0xD1};
constexpr std::size_t kSzddHeader = 14;
constexpr std::size_t kKwajHeader = 14;
constexpr std::size_t kWindow = 4096;
constexpr std::size_t kWindowStart = kWindow - 16;
constexpr std::size_t kMinMatch = 3;
// KWAJ's optional header fields, by flag.
constexpr std::uint32_t kHasLength = 0x01, kHasUnknown = 0x02,
                        kHasDataLength = 0x04, kHasName = 0x08,
                        kHasExtension = 0x10, kHasExtra = 0x20;
constexpr std::size_t kKwajName = 9, kKwajExtension = 4;  // with the NUL
constexpr std::uint32_t kStored = 0, kXored = 1, kLzss = 2, kMszip = 4;
constexpr std::size_t kMszipBlock = 32768;  // what one block inflates to
constexpr int kRawDeflate = -15;

bool Starts(Bytes head, const std::array<std::uint8_t, 8>& magic) {
  return head.size() >= magic.size() &&
         std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

// SZDD's LZSS: a flag byte for eight items, low bit first, 1 a literal,
// 0 a 12-bit window position and a 4-bit length; the window starts as
// spaces.
void Unlzss(Bytes in, BoundedOutput& out) {
  std::array<std::uint8_t, kWindow> window{};
  window.fill(' ');
  std::size_t pos = kWindowStart;
  std::size_t at = 0;
  auto put = [&](std::uint8_t c) {
    window[pos++ % kWindow] = c;
    return out.Put(c);
  };
  while (at < in.size()) {
    const std::uint8_t flags = in[at++];
    for (int bit = 0; bit < 8 && at < in.size(); ++bit) {
      if ((flags >> bit & 1) != 0) {
        if (!put(in[at++])) return;
        continue;
      }
      if (at + 2 > in.size()) return;
      const std::size_t from = in[at] | (in[at + 1] & 0xF0u) << 4;
      const std::size_t length = (in[at + 1] & 0x0Fu) + kMinMatch;
      at += 2;
      for (std::size_t i = 0; i < length; ++i) {
        if (!put(window[(from + i) % kWindow])) return;
      }
    }
  }
}

// MSZIP: blocks of a length, "CK" and a deflate stream inflating to at
// most 32 KiB, each with the block before as its dictionary. A length of
// 0 ends them; so does the data's end.
bool Unmszip(Bytes in, BoundedOutput& out) {
  z_stream z{};
  if (inflateInit2(&z, kRawDeflate) != Z_OK) return false;
  std::vector<std::uint8_t> block(kMszipBlock), last;
  std::size_t at = 0;
  bool ok = true;
  // Each block takes four bytes at least: the loop ends.
  while (ok && at + 2 <= in.size() && Le16At(in, at) != 0) {
    if (at + 4 > in.size() || in[at + 2] != 'C' || in[at + 3] != 'K') {
      ok = false;
      break;
    }
    at += 4;
    ok = inflateReset(&z) == Z_OK &&
         (last.empty() ||
          inflateSetDictionary(&z, last.data(),
                               static_cast<uInt>(last.size())) == Z_OK);
    z.next_in = const_cast<Bytef*>(in.data() + at);
    z.avail_in = static_cast<uInt>(in.size() - at);
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END;
    at = in.size() - z.avail_in;
    last.assign(block.begin(), block.end() - z.avail_out);
    for (const std::uint8_t b : last) ok = ok && out.Put(b);
  }
  inflateEnd(&z);
  return ok;
}

void Deliver(const std::string& name, std::vector<std::uint8_t>& out,
             std::uint64_t size, bool size_known, StreamStatus end,
             MemberVisitor& visitor) {
  const MemberInfo info{name, size_known ? size : out.size(), size_known};
  HeldStream stream(out, end);
  (void)visitor.File(info, stream);
}

void ReadSzdd(Bytes file, std::string_view file_name, std::size_t member_bytes,
              MemberVisitor& visitor) {
  const std::string name = RestoredName(file_name, file[9]);
  const std::uint64_t size = Le32At(file, 10);
  if (size > member_bytes) {
    if (visitor.Other() == Visit::kGoOn) {
      visitor.Problem(name, NotExaminedReason::kTooLarge);
    }
    return;
  }
  std::vector<std::uint8_t> out;
  BoundedOutput sink(out, static_cast<std::size_t>(size));
  Unlzss(file.subspan(kSzddHeader), sink);
  Deliver(name, out, size, true,
          out.size() == size ? StreamStatus::kEnd : StreamStatus::kUndecodable,
          visitor);
}

// A NUL-ended text of at most `room` bytes at `at`; moves `at` past it.
bool TakeText(Bytes file, std::size_t& at, std::size_t room,
              std::string& text) {
  for (std::size_t i = 0; i < room; ++i) {
    if (at >= file.size()) return false;
    const std::uint8_t c = file[at++];
    if (c == 0) return true;
    text.push_back(static_cast<char>(c));
  }
  return false;
}

struct KwajHeader {
  std::uint32_t method = 0;
  std::size_t data = 0;  // where the data begins
  bool size_known = false;
  std::uint64_t size = 0;
  std::string base, extension;
};

// The fixed fields and the optional ones the flags announce; nullopt
// when one runs past the file or into the data.
std::optional<KwajHeader> ParseKwaj(Bytes file) {
  KwajHeader h;
  h.method = Le16At(file, 8);
  h.data = Le16At(file, 10);
  const std::uint32_t flags = Le16At(file, 12);
  std::size_t at = kKwajHeader;
  bool ok = true;
  auto skip = [&](std::size_t n) {
    at += n;
    ok = ok && at <= file.size();
  };
  // A length field, then that many bytes.
  auto skip_counted = [&] {
    skip(2);
    if (ok) skip(Le16At(file, at - 2));
  };
  h.size_known = (flags & kHasLength) != 0;
  if (h.size_known) {
    skip(4);
    if (ok) h.size = Le32At(file, at - 4);
  }
  if ((flags & kHasUnknown) != 0) skip(2);
  if (ok && (flags & kHasDataLength) != 0) skip_counted();
  if (ok && (flags & kHasName) != 0) {
    ok = TakeText(file, at, kKwajName, h.base);
  }
  if (ok && (flags & kHasExtension) != 0) {
    ok = TakeText(file, at, kKwajExtension, h.extension);
  }
  if (ok && (flags & kHasExtra) != 0) skip_counted();
  if (!ok || h.data > file.size() || h.data < at) return std::nullopt;
  return h;
}

void ReadKwaj(Bytes file, std::string_view file_name, std::size_t member_bytes,
              MemberVisitor& visitor) {
  const auto h = ParseKwaj(file);
  if (!h) {
    visitor.Problem("", NotExaminedReason::kDamaged);
    return;
  }
  std::string name = RestoredName(file_name, 0);
  if (!h->base.empty()) {
    name = ArchiveNameText(h->extension.empty() ? h->base
                                                : h->base + "." + h->extension);
  }
  if (h->size_known && h->size > member_bytes) {
    if (visitor.Other() == Visit::kGoOn) {
      visitor.Problem(name, NotExaminedReason::kTooLarge);
    }
    return;
  }
  if (h->method != kStored && h->method != kXored && h->method != kLzss &&
      h->method != kMszip) {
    (void)UnreadMember(visitor, name, h->size, StreamStatus::kUndecodable);
    return;
  }
  const std::size_t limit =
      h->size_known ? static_cast<std::size_t>(h->size) : member_bytes;
  const Bytes in = file.subspan(h->data);
  std::vector<std::uint8_t> out;
  BoundedOutput sink(out, limit);
  bool decoded = true;
  if (h->method == kLzss) {
    Unlzss(in, sink);
  } else if (h->method == kMszip) {
    decoded = Unmszip(in, sink);
  } else {
    const std::uint8_t x = h->method == kXored ? 0xFF : 0;
    for (const std::uint8_t c : in) {
      if (!sink.Put(static_cast<std::uint8_t>(c ^ x))) break;
    }
  }
  // Without a stated length the output stops at the limit: more is not
  // examined.
  const bool whole =
      decoded && (h->size_known ? out.size() == h->size : !sink.Full());
  Deliver(name, out, h->size, h->size_known,
          whole ? StreamStatus::kEnd : StreamStatus::kUndecodable, visitor);
}

}  // namespace

bool IsMsCompress(std::span<const std::uint8_t> head) {
  return (Starts(head, kSzdd) && head.size() >= kSzddHeader &&
          head[8] == 'A') ||
         (Starts(head, kKwaj) && head.size() >= kKwajHeader);
}

std::string RestoredName(std::string_view file_name, std::uint8_t last_letter) {
  std::string name(file_name);
  if (name.empty()) return "data";
  if (name.back() == '_' && last_letter >= 0x20 && last_letter < 0x7F &&
      last_letter != '/') {
    name.back() = static_cast<char>(last_letter);
  }
  return name;
}

void ReadMsCompress(ByteSource& source, std::string_view file_name,
                    std::size_t member_bytes, MemberVisitor& visitor) {
  // The whole file in memory: LZSS packs at best 8 to 1, so a file past
  // the member limit's share cannot decode within it anyway.
  if (source.Size() > member_bytes) {
    if (visitor.Other() == Visit::kGoOn) {
      visitor.Problem(RestoredName(file_name, 0), NotExaminedReason::kTooLarge);
    }
    return;
  }
  std::vector<std::uint8_t> file(static_cast<std::size_t>(source.Size()));
  if (!source.ReadExactly(0, file) || !IsMsCompress(file)) {
    visitor.Problem("", NotExaminedReason::kDamaged);
    return;
  }
  if (Starts(file, kSzdd)) {
    ReadSzdd(file, file_name, member_bytes, visitor);
  } else {
    ReadKwaj(file, file_name, member_bytes, visitor);
  }
}

}  // namespace velk::containers
