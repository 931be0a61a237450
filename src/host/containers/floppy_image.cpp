// The ImageDisk and Teledisk readers.
#include "host/containers/floppy_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "host/containers/decode_support.h"

namespace velk::containers {
namespace {

constexpr unsigned kMaxSizeCode = 6;  // 128 << 6 = 8 KiB sectors
constexpr std::size_t kSectorBase = 128;
constexpr std::size_t kMaxTracks = 2 * 256;  // cylinders of one byte, two heads
// ImageDisk.
constexpr std::uint8_t kImdCommentEnd = 0x1A;
constexpr std::uint8_t kImdCylinderMap = 0x80, kImdHeadMap = 0x40;
// As a size code: each sector's size comes from a table of 16-bit values instead.
constexpr std::uint8_t kImdSizeTable = 0xFF;
constexpr std::uint8_t kImdMaxRecord = 8;
constexpr std::size_t kImdMaxSectorBytes = 8192;
// Teledisk.
constexpr std::size_t kTdHeader = 12;
constexpr std::uint8_t kTdHasComment = 0x80;
constexpr std::size_t kTdCommentHeader = 10;
constexpr std::uint8_t kTdEnd = 0xFF;
constexpr std::uint8_t kTdNoData = 0x30;  // not allocated, or no data
constexpr std::uint8_t kTdFirstLzhufVersion = 20;
constexpr unsigned kTdMaxRunPower = 7;  // a repeated pattern of 2^n bytes

// Tracks by (cylinder, head); a track's sectors by number, each with its
// bytes (empty: zeros of `size`).
struct Sector {
  // Kept apart from `bytes`, so that a sector without data still takes its full room in the image.
  std::size_t size = 0;
  std::vector<std::uint8_t> bytes;
};
using Track = std::map<std::uint8_t, Sector>;
using Tracks = std::map<std::pair<std::uint8_t, std::uint8_t>, Track>;

// The sector bytes held while an image is read, every sector counted (a
// sector given twice too), so a few bytes of fills or patterns per sector
// cannot hold more than the limit.
class SectorBudget {
 public:
  explicit SectorBudget(std::size_t limit) : left_(limit) {}
  // Compares before subtracting, so `left_` cannot wrap; a refused size leaves the budget as it
  // was.
  bool Take(std::size_t size) {
    if (size > left_) return false;
    left_ -= size;
    return true;
  }

 private:
  std::size_t left_;
};

// The maps' order sets the layout: by cylinder, then head, then sector number, whatever order or
// interleave the file had.
FloppyRead Flatten(const Tracks& tracks, std::size_t limit,
                   std::vector<std::uint8_t>& image) {
  image.clear();
  for (const auto& [where, track] : tracks) {
    for (const auto& [number, sector] : track) {
      // Every append passes this check first, so the image stays within the limit and the
      // subtraction cannot wrap.
      if (sector.size > limit - image.size()) return FloppyRead::kTooLarge;
      if (sector.bytes.empty()) {
        image.resize(image.size() + sector.size, 0);
      } else {
        image.insert(image.end(), sector.bytes.begin(), sector.bytes.end());
      }
    }
  }
  return FloppyRead::kRead;
}

// A cursor over the file's bytes.
class Cursor {
 public:
  explicit Cursor(Bytes b) : b_(b) {}
  // On failure neither the cursor nor `out` changes. `at_` never passes the end, so the
  // subtraction cannot wrap, however large `n` is.
  bool Take(std::size_t n, Bytes& out) {
    if (n > b_.size() - at_) return false;
    out = b_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool Byte(std::uint8_t& v) {
    Bytes one;
    if (!Take(1, one)) return false;
    v = one[0];
    return true;
  }
  bool Word(std::uint32_t& v) {
    Bytes two;
    if (!Take(2, two)) return false;
    v = Le16At(two, 0);
    return true;
  }
  [[nodiscard]] bool AtEnd() const { return at_ == b_.size(); }
  // Leaves the cursor just past the mark, or at the end when there is none.
  bool SkipTo(std::uint8_t mark) {
    while (at_ < b_.size()) {
      if (b_[at_++] == mark) return true;
    }
    return false;
  }

 private:
  Bytes b_;
  std::size_t at_ = 0;
};

// ---- ImageDisk --------------------------------------------------------------

FloppyRead ReadImdTrack(Cursor& c, Tracks& tracks, SectorBudget& budget) {
  // A track is a five-byte header, the sector numbers, the optional cylinder and head maps, the
  // optional size table, then one record per sector. The tables must be taken in this order, since
  // nothing in the file gives their positions.
  std::uint8_t mode = 0, cylinder = 0, head = 0, count = 0, size_code = 0;
  if (!c.Byte(mode) || !c.Byte(cylinder) || !c.Byte(head) || !c.Byte(count) ||
      !c.Byte(size_code)) {
    return FloppyRead::kDamaged;
  }
  if (size_code > kMaxSizeCode && size_code != kImdSizeTable) {
    return FloppyRead::kDamaged;
  }
  Bytes numbers, cylinders, heads;
  if (!c.Take(count, numbers)) return FloppyRead::kDamaged;
  // The two maps are taken only to move the cursor past them; sectors are filed under the header's
  // cylinder and head.
  if ((head & kImdCylinderMap) != 0 && !c.Take(count, cylinders)) {
    return FloppyRead::kDamaged;
  }
  if ((head & kImdHeadMap) != 0 && !c.Take(count, heads)) {
    return FloppyRead::kDamaged;
  }
  Bytes sizes;
  if (size_code == kImdSizeTable && !c.Take(count * 2u, sizes)) {
    return FloppyRead::kDamaged;
  }
  // The mask drops the map flags from the head byte. A second track with the same cylinder and
  // head adds to the first.
  Track& track = tracks[{cylinder, static_cast<std::uint8_t>(head & 1)}];
  for (std::size_t i = 0; i < count; ++i) {
    // Code 2, for example, gives 128 << 2 = 512 bytes.
    const std::size_t size = size_code == kImdSizeTable
                                 ? Le16At(sizes, i * 2)
                                 : kSectorBase << size_code;
    if (size == 0 || size > kImdMaxSectorBytes) return FloppyRead::kDamaged;
    // Charged before the record is read, because a one-byte fill can expand to a whole sector.
    if (!budget.Take(size)) return FloppyRead::kTooLarge;
    std::uint8_t type = 0;
    if (!c.Byte(type) || type > kImdMaxRecord) return FloppyRead::kDamaged;
    Sector sector{size, {}};
    // Odd types carry the sector's full bytes, even ones a single fill byte, and type 0 nothing,
    // which leaves `bytes` empty and so zeros in the image.
    if (type != 0 && type % 2 == 1) {
      Bytes data;
      if (!c.Take(size, data)) return FloppyRead::kDamaged;
      sector.bytes.assign(data.begin(), data.end());
    } else if (type != 0) {
      std::uint8_t fill = 0;
      if (!c.Byte(fill)) return FloppyRead::kDamaged;
      sector.bytes.assign(size, fill);
    }
    // A number given twice keeps the later sector, though both were charged to the budget.
    track[numbers[i]] = std::move(sector);
  }
  (void)mode;
  return tracks.size() > kMaxTracks ? FloppyRead::kDamaged : FloppyRead::kRead;
}

FloppyRead ReadImd(Bytes file, std::size_t limit,
                   std::vector<std::uint8_t>& image) {
  Cursor c(file);
  // The text header has no length field; the tracks begin right after its end mark.
  if (!c.SkipTo(kImdCommentEnd)) return FloppyRead::kDamaged;
  Tracks tracks;
  SectorBudget budget(limit);
  // Each track takes five bytes at least: the walk ends.
  while (!c.AtEnd()) {
    const FloppyRead read = ReadImdTrack(c, tracks, budget);
    if (read != FloppyRead::kRead) return read;
  }
  return Flatten(tracks, limit, image);
}

// ---- Teledisk's advanced compression: LZHUF ---------------------------------

// LZ77 over a 4 KiB window with an adaptive Huffman code of literals and
// match lengths, and a fixed code for a distance's top six bits.
class Lzhuf {
 public:
  static constexpr std::size_t kWindow = 4096;
  static constexpr std::size_t kLongest = 60;
  static constexpr unsigned kThreshold = 2;
  // Symbols 0 to 255 are literals; the 58 from 256 to 313 stand for match lengths 3 to 60.
  static constexpr unsigned kChars = 256 - kThreshold + kLongest;  // 314
  // A binary tree with 314 leaves has 313 inner nodes, 627 in all, with the root last.
  static constexpr unsigned kTable = kChars * 2 - 1;               // 627
  static constexpr unsigned kRoot = kTable - 1;
  static constexpr std::uint32_t kMaxFrequency = 0x8000;

  explicit Lzhuf(Bytes in) : bits_(in) { Start(); }

  // Returns false only when the output refuses a byte; the end of the input is a normal stop.
  bool Run(BoundedOutput& out) {
    std::array<std::uint8_t, kWindow> window{};
    // Matches may reach back before the first output byte, so the starting contents matter:
    // spaces, with zeros in the last 60 places, where writing begins.
    std::fill(window.begin(), window.end() - kLongest, ' ');
    std::size_t r = kWindow - kLongest;
    while (!bits_.AtEnd()) {
      const unsigned c = DecodeChar();
      if (bits_.AtEnd() && bits_.Overrun()) break;
      if (c < 256) {
        if (!out.Put(static_cast<std::uint8_t>(c))) return false;
        window[r++ % kWindow] = static_cast<std::uint8_t>(c);
        continue;
      }
      // A position of 0 means the byte written last. The subtraction may wrap below zero, which
      // does no harm since 4096 divides the range of size_t.
      const std::size_t from = (r - DecodePosition() - 1) % kWindow;
      // Symbol 256 gives 256 - 255 + 2 = 3 bytes.
      const std::size_t length = c - 255 + kThreshold;
      // Must go byte by byte: a match may overlap its own output, and a position of 0 repeats the
      // last byte.
      for (std::size_t k = 0; k < length; ++k) {
        const std::uint8_t b = window[(from + k) % kWindow];
        if (!out.Put(b)) return false;
        window[r++ % kWindow] = b;
      }
    }
    return true;
  }

 private:
  // Every symbol starts with frequency 1. A `son_` value of kTable or more marks a leaf and holds
  // symbol + kTable; a smaller one is the first of two adjacent children. Inner node 314 thus
  // joins nodes 0 and 1 with frequency 2.
  void Start() {
    for (unsigned i = 0; i < kChars; ++i) {
      freq_[i] = 1;
      son_[i] = static_cast<std::uint16_t>(i + kTable);
      parent_[i + kTable] = static_cast<std::uint16_t>(i);
    }
    for (unsigned i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = static_cast<std::uint16_t>(i);
      parent_[i] = parent_[i + 1] = static_cast<std::uint16_t>(j);
    }
    // A sentinel above any frequency the tree can reach, which stops the scan in Update at the
    // root.
    freq_[kTable] = 0xFFFF;
    // Parent 0 ends the climb in Update.
    parent_[kRoot] = 0;
  }

  // Halves the frequencies and rebuilds the tree.
  void Rebuild() {
    // First packs the leaves at the front in their order. Rounding up keeps a frequency of 1 at 1,
    // so no symbol drops to zero.
    unsigned j = 0;
    for (unsigned i = 0; i < kTable; ++i) {
      if (son_[i] >= kTable) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (unsigned i = 0, k = 0; j < kTable; i += 2, ++j) {
      const std::uint32_t f = freq_[i] + freq_[i + 1];
      freq_[j] = f;
      // Finds the place that keeps frequencies ascending. The sum exceeds each of its children's
      // frequencies, so the scan stops before passing them and their indexes stay valid.
      for (k = j - 1; f < freq_[k]; --k) {
      }
      ++k;
      for (unsigned m = j; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = static_cast<std::uint16_t>(i);
    }
    // Nodes have moved, so the parent links are derived again from `son_`; an inner node's link
    // covers both children.
    for (unsigned i = 0; i < kTable; ++i) {
      const unsigned k = son_[i];
      parent_[k] = static_cast<std::uint16_t>(i);
      if (k < kTable) parent_[k + 1] = static_cast<std::uint16_t>(i);
    }
  }

  // Counts one use of symbol `c` from its leaf up to the root, keeping the nodes sorted by
  // frequency. The decoder must do this after every symbol exactly as the encoder did, or all
  // later codes are misread.
  void Update(unsigned c) {
    if (freq_[kRoot] == kMaxFrequency) Rebuild();
    c = parent_[c + kTable];
    do {
      const std::uint32_t k = ++freq_[c];
      unsigned l = c + 1;
      // The node now outranks its neighbour, so it changes places with the last node of lower
      // frequency. With 1, 1, 1, 2 and the first raised to 2, it swaps with the third.
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        // The subtrees move with their nodes, so the parent links of both, and of the second child
        // of an inner node, must follow.
        const unsigned i = son_[c];
        parent_[i] = static_cast<std::uint16_t>(l);
        if (i < kTable) parent_[i + 1] = static_cast<std::uint16_t>(l);
        const unsigned j = son_[l];
        son_[l] = static_cast<std::uint16_t>(i);
        parent_[j] = static_cast<std::uint16_t>(c);
        if (j < kTable) parent_[j + 1] = static_cast<std::uint16_t>(c);
        son_[c] = static_cast<std::uint16_t>(j);
        // The climb goes on from the node's new place.
        c = l;
      }
      c = parent_[c];
    } while (c != 0);
  }

  unsigned DecodeChar() {
    unsigned c = son_[kRoot];
    // A path from the root is at most one step per node.
    for (unsigned steps = 0; c < kTable && steps < kTable; ++steps) {
      // Siblings are adjacent, so the next bit picks the first or the second child.
      c = son_[c + bits_.Get(1)];
    }
    c = c >= kTable ? c - kTable : 0;
    Update(c);
    return c;
  }

  // The top six bits by a fixed code on the first byte, the low six raw.
  std::size_t DecodePosition() {
    // The code takes 3 to 8 bits of this byte and the rest already belong to the low six, so
    // length - 2 more are needed. For 100 the high part is 6 and the length 5; three more bits 101
    // make 805, whose low six bits are 37, giving 6 * 64 + 37 = 421.
    std::uint32_t i = bits_.Get(8);
    const std::uint32_t high = Code(i);
    const unsigned extra = Length(i) - 2;
    for (unsigned k = 0; k < extra; ++k) i = (i << 1) + bits_.Get(1);
    return high << 6 | (i & 0x3F);
  }
  // Smaller values get shorter codes. Length uses the same range limits, and the two must change
  // together.
  static std::uint32_t Code(std::uint32_t i) {
    if (i < 32) return 0;
    if (i < 80) return 1 + (i - 32) / 16;
    if (i < 144) return 4 + (i - 80) / 8;
    if (i < 192) return 12 + (i - 144) / 4;
    if (i < 240) return 24 + (i - 192) / 2;
    return 48 + (i - 240);
  }
  static unsigned Length(std::uint32_t i) {
    return i < 32    ? 3
           : i < 80  ? 4
           : i < 144 ? 5
           : i < 192 ? 6
           : i < 240 ? 7
                     : 8;
  }

  MsbBits bits_;
  std::array<std::uint32_t, kTable + 1> freq_{};
  std::array<std::uint16_t, kTable + kChars> parent_{};
  std::array<std::uint16_t, kTable> son_{};
};

// ---- Teledisk ---------------------------------------------------------------

// A sector's data block: raw, a repeated two-byte pattern, or runs.
bool TdSectorData(Cursor& c, std::size_t size, std::vector<std::uint8_t>& out) {
  std::uint32_t length = 0;
  std::uint8_t encoding = 0;
  Bytes block;
  // The length includes the encoding byte, so 0 is refused before block[0] is read.
  if (!c.Word(length) || length == 0 || !c.Take(length, block)) return false;
  encoding = block[0];
  // Decoding is confined to the block, and `c` already stands past it, so leftover bytes do not
  // disturb the next sector.
  Cursor d(block.subspan(1));
  out.clear();
  switch (encoding) {
    case 0: {
      Bytes raw;
      if (!d.Take(size, raw)) return false;
      out.assign(raw.begin(), raw.end());
      return true;
    }
    case 1: {
      std::uint32_t count = 0;
      Bytes pattern;
      // The pattern must fill the sector exactly: 256 repeats for 512 bytes.
      if (!d.Word(count) || !d.Take(2, pattern) || count * 2u != size) {
        return false;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        out.insert(out.end(), pattern.begin(), pattern.end());
      }
      return true;
    }
    case 2:
      // Each fragment takes two bytes of the block at least, and the
      // sector's size bounds what they write: the loop ends.
      while (out.size() < size) {
        std::uint8_t kind = 0, count = 0;
        if (!d.Byte(kind) || !d.Byte(count)) return false;
        // Kind 0 is followed by `count` literal bytes, any other by a pattern of 2^kind bytes to
        // repeat `count` times: kind 2 with count 10 turns four bytes into 40.
        if (kind == 0) {
          Bytes literal;
          if (!d.Take(count, literal) || literal.size() > size - out.size()) {
            return false;
          }
          out.insert(out.end(), literal.begin(), literal.end());
          continue;
        }
        if (kind > kTdMaxRunPower) return false;
        Bytes pattern;
        const std::size_t unit = std::size_t{1} << kind;
        if (!d.Take(unit, pattern) || unit * count > size - out.size()) {
          return false;
        }
        for (unsigned i = 0; i < count; ++i) {
          out.insert(out.end(), pattern.begin(), pattern.end());
        }
      }
      return true;
    default:
      return false;
  }
}

FloppyRead ReadTdTracks(Bytes body, std::size_t limit,
                        std::vector<std::uint8_t>& image) {
  Cursor c(body);
  Tracks tracks;
  SectorBudget budget(limit);
  // Each track and sector takes bytes of the body: the walk ends.
  while (true) {
    std::uint8_t count = 0, cylinder = 0, head = 0, crc = 0;
    if (!c.Byte(count)) return FloppyRead::kDamaged;
    // Only this mark ends the list; a body that runs out before it is damaged.
    if (count == kTdEnd) break;
    if (!c.Byte(cylinder) || !c.Byte(head) || !c.Byte(crc)) {
      return FloppyRead::kDamaged;
    }
    Track& track = tracks[{cylinder, static_cast<std::uint8_t>(head & 1)}];
    if (tracks.size() > kMaxTracks) return FloppyRead::kDamaged;
    for (unsigned i = 0; i < count; ++i) {
      Bytes id;
      if (!c.Take(6, id)) return FloppyRead::kDamaged;
      const std::uint8_t number = id[2], size_code = id[3], flags = id[4];
      // Such an entry has no data block, so the next ID follows directly.
      if (size_code > kMaxSizeCode) continue;  // an ID without a sector
      Sector sector{kSectorBase << size_code, {}};
      if (!budget.Take(sector.size)) return FloppyRead::kTooLarge;
      // With these flags no block follows either, but the sector keeps its size and becomes zeros
      // in the image.
      if ((flags & kTdNoData) == 0 &&
          !TdSectorData(c, sector.size, sector.bytes)) {
        return FloppyRead::kDamaged;
      }
      track[number] = std::move(sector);
    }
  }
  return Flatten(tracks, limit, image);
}

// Needs a file that IsFloppyImage accepted: that guarantees the 12 header bytes which are indexed
// here unchecked.
FloppyRead ReadTd0(Bytes file, std::size_t limit,
                   std::vector<std::uint8_t>& image) {
  const bool advanced = file[0] == 't';
  std::vector<std::uint8_t> unpacked;
  // The header is never compressed; in an advanced file everything after it is, the comment
  // included, so unpacking comes first.
  Bytes body = file.subspan(kTdHeader);
  if (advanced) {
    if (file[4] < kTdFirstLzhufVersion) return FloppyRead::kUndecodable;
    BoundedOutput sink(unpacked, limit);
    Lzhuf lzhuf(body);
    // The output limit is the only way Run fails, hence this result.
    if (!lzhuf.Run(sink)) return FloppyRead::kTooLarge;
    // `body` now views `unpacked`, which must live until the tracks are read.
    body = unpacked;
  }
  Cursor c(body);
  if ((file[7] & kTdHasComment) != 0) {
    Bytes comment_head, comment;
    if (!c.Take(kTdCommentHeader, comment_head) ||
        !c.Take(Le16At(comment_head, 2), comment)) {
      return FloppyRead::kDamaged;
    }
    // The cursor only measured the comment; the tracks are read from the shortened body.
    body = body.subspan(kTdCommentHeader + comment.size());
  }
  return ReadTdTracks(body, limit, image);
}

}  // namespace

bool IsFloppyImage(std::span<const std::uint8_t> head) {
  // Tests the length first, so a head of any size, even empty, can be passed.
  const auto at = [&](const char* mark, std::size_t n) {
    return head.size() >= n && std::memcmp(head.data(), mark, n) == 0;
  };
  // Teledisk: "TD" or "td", a volume sequence of 0, and a sane version.
  const bool td = (at("TD", 2) || at("td", 2)) && head.size() >= kTdHeader &&
                  head[2] == 0 && head[4] >= 10 && head[4] <= 21;
  // ImageDisk: "IMD 1.18: " and the date.
  const bool imd = at("IMD ", 4) && head.size() > 5 && head[4] >= '0' &&
                   head[4] <= '9' && head[5] == '.';
  return imd || td;
}

FloppyRead ReadFloppyImage(ByteSource& source, std::size_t limit,
                           std::vector<std::uint8_t>& image) {
  // Checked before the buffer is allocated, since the whole file is held in memory.
  if (source.Size() > limit) return FloppyRead::kTooLarge;
  std::vector<std::uint8_t> file(static_cast<std::size_t>(source.Size()));
  if (!source.ReadExactly(0, file) || !IsFloppyImage(file)) {
    return FloppyRead::kDamaged;
  }
  // IsFloppyImage leaves only "I", "T" or "t" as the first byte.
  return file[0] == 'I' ? ReadImd(file, limit, image)
                        : ReadTd0(file, limit, image);
}

}  // namespace velk::containers
