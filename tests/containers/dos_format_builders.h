// Small writers of the DOS formats that Debian has no tool for (SZDD,
// KWAJ, ImageDisk, Teledisk), laid out as the formats' own tools write
// them, and the committed fixtures that the ARJ and ARC tools made
// (tests/containers/fixtures/make-fixtures.sh).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velk::testing::dos {

using Bytes = std::vector<std::uint8_t>;

// Read from the source tree, whose root the build passes in as VELK_SOURCE_DIR. A file that cannot
// be opened gives empty bytes, not an error.
inline Bytes Fixture(const std::string& name) {
  std::ifstream in(
      std::string(VELK_SOURCE_DIR) + "/tests/containers/fixtures/" + name,
      std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Low byte first; bits above the sixteenth are dropped, so callers may pass a wider value or a
// negative one cast to unsigned.
inline void Put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void PutText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// SZDD's LZSS, greedy: matches of 3 to 18 bytes found in the last 4000
// bytes written, their window position counted from 4096 - 16.
inline Bytes Lzss(const Bytes& data) {
  // Byte i of the data sits at window position (i + 4080) % 4096, so a match from index 0 is
  // written as position FF0h.
  constexpr std::size_t kStart = 4096 - 16;
  Bytes out;
  std::size_t i = 0;
  while (i < data.size()) {
    // The flag byte is reserved before its eight items are known and filled in later. It is kept
    // as an index because the vector may move as it grows.
    const std::size_t flags_at = out.size();
    out.push_back(0);
    for (int bit = 0; bit < 8 && i < data.size(); ++bit) {
      std::size_t best = 0, best_from = 0;
      // Staying within 4000 bytes keeps a match clear of window positions that newer data has
      // already taken over.
      const std::size_t back = i > 4000 ? i - 4000 : 0;
      for (std::size_t from = back; from < i; ++from) {
        std::size_t n = 0;
        // `from + n` may run past `i`, so a match can cover bytes it produces itself. In "AAAA",
        // the three bytes after the first match from index 0, as a decoder copying byte by byte
        // restores them.
        while (n < 18 && i + n < data.size() && data[from + n] == data[i + n]) {
          ++n;
        }
        if (n > best) {
          best = n;
          best_from = from;
        }
      }
      // The length takes four bits as length - 3, so 3 to 18 fit as 0 to 15. The position's low
      // eight bits go first and its top four share the second byte: position FF0h with length 5 is
      // F0h F2h.
      if (best >= 3) {
        const std::size_t pos = (best_from + kStart) % 4096;
        out.push_back(static_cast<std::uint8_t>(pos));
        out.push_back(
            static_cast<std::uint8_t>((pos >> 4 & 0xF0) | (best - 3)));
        i += best;
      } else {
        // A set bit marks a literal; a match leaves its bit 0.
        out[flags_at] = static_cast<std::uint8_t>(out[flags_at] | 1u << bit);
        out.push_back(data[i++]);
      }
    }
  }
  return out;
}

inline Bytes Szdd(const Bytes& data, std::uint8_t last_letter) {
  Bytes out = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', last_letter};
  // The length is that of the unpacked data, not of what follows.
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const Bytes packed = Lzss(data);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// KWAJ's MSZIP: blocks of 32 KiB deflated, each with the one before as
// its dictionary, behind a length and "CK"; a length of 0 ends them.
inline Bytes Mszip(const Bytes& data) {
  Bytes out;
  Bytes last;
  for (std::size_t at = 0; at < data.size(); at += 32768) {
    const std::size_t n = std::min<std::size_t>(32768, data.size() - at);
    z_stream z{};
    // Negative window bits ask zlib for raw deflate, with no zlib header or checksum around the
    // block.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The dictionary is set after the init and before any input, and holds the previous block's
    // plain bytes, not its packed ones.
    if (!last.empty()) {
      deflateSetDictionary(&z, last.data(), static_cast<uInt>(last.size()));
    }
    // deflateBound gives room for the worst case, which lets one call with Z_FINISH complete the
    // block.
    Bytes packed(deflateBound(&z, n));
    Bytes in(data.begin() + static_cast<std::ptrdiff_t>(at),
             data.begin() + static_cast<std::ptrdiff_t>(at + n));
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    const std::size_t written = z.total_out;
    packed.erase(packed.begin() + static_cast<std::ptrdiff_t>(written),
                 packed.end());
    deflateEnd(&z);
    // The stored length counts the two bytes of "CK" as well as the deflated data.
    Put16(out, static_cast<std::uint32_t>(packed.size() + 2));
    out.push_back('C');
    out.push_back('K');
    out.insert(out.end(), packed.begin(), packed.end());
    last = in;
  }
  // Empty data skips the loop and yields just this end mark.
  Put16(out, 0);
  return out;
}

// KWAJ with `method` (0 stored, 1 XOR FFh, 2 LZSS, 4 MSZIP, others as
// given), the
// length field when `with_length`, and the name and extension fields.
inline Bytes Kwaj(const Bytes& data, std::uint32_t method, bool with_length,
                  const std::string& name, const std::string& extension) {
  // The optional fields are gathered first because the header, written before them, holds both
  // their flags and the offset at which the data starts.
  Bytes fields;
  std::uint32_t flags = 0;
  if (with_length) {
    flags |= 0x01;
    Put32(fields, static_cast<std::uint32_t>(data.size()));
  }
  flags |= 0x04;  // a field of data of its own, passed over
  Put16(fields, 3);
  PutText(fields, "abc");
  if (!name.empty()) {
    flags |= 0x08;
    PutText(fields, name);
    fields.push_back(0);
  }
  if (!extension.empty()) {
    flags |= 0x10;
    PutText(fields, extension);
    fields.push_back(0);
  }
  Bytes out = {'K', 'W', 'A', 'J', 0x88, 0xF0, 0x27, 0xD1};
  Put16(out, method);
  // The fixed header takes 14 bytes: 8 of signature and 2 each for method, offset and flags. With
  // just the "abc" field, 5 bytes long, the data starts at 19.
  Put16(out, static_cast<std::uint32_t>(14 + fields.size()));
  Put16(out, flags);
  out.insert(out.end(), fields.begin(), fields.end());
  // A method not handled below keeps the data as given under its own number, so a test can make a
  // file whose method and content do not agree.
  Bytes body = data;
  if (method == 1) {
    for (std::uint8_t& b : body) b ^= 0xFF;
  } else if (method == 2) {
    body = Lzss(data);
  } else if (method == 4) {
    body = Mszip(data);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The defaults make 80 * 2 * 18 = 2880 sectors, which at 512 bytes come to 1474560 bytes.
struct Geometry {
  unsigned cylinders = 80, heads = 2, sectors = 18;
};
constexpr std::size_t kSector = 512;

// The index counts from 0 across the whole image, and the image must hold the complete sector.
inline Bytes SectorAt(const Bytes& image, std::size_t index) {
  const auto at = image.begin() + static_cast<std::ptrdiff_t>(index * kSector);
  return Bytes(at, at + kSector);
}
inline bool AllSame(const Bytes& s) {
  for (const std::uint8_t b : s) {
    if (b != s[0]) return false;
  }
  return true;
}

// ImageDisk: sectors numbered 1.. in an interleaved order, each track's
// filled sectors compressed to their byte.
inline Bytes Imd(const Bytes& image, Geometry g = {}) {
  Bytes out;
  PutText(out, "IMD 1.18: 04/01/2027 00:00:00\r\nA synthetic disk");
  // 1Ah closes the free text; the tracks start right after it.
  out.push_back(0x1A);
  for (unsigned c = 0; c < g.cylinders; ++c) {
    for (unsigned h = 0; h < g.heads; ++h) {
      out.insert(out.end(),
                 {5, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                  static_cast<std::uint8_t>(g.sectors), 2});
      std::vector<unsigned> order;
      // With 18 sectors the order is 1, 3, ... 17, 2, 4, ... 18. It is written as the track's map,
      // and the data below follows the same order, so a reader has to place sectors by the map.
      for (unsigned s = 1; s <= g.sectors; s += 2) order.push_back(s);
      for (unsigned s = 2; s <= g.sectors; s += 2) order.push_back(s);
      for (const unsigned s : order)
        out.push_back(static_cast<std::uint8_t>(s));
      for (const unsigned s : order) {
        // Cylinders come first, then heads, then sectors from 1: cylinder 1, head 0, sector 1 is
        // index (1 * 2 + 0) * 18 + 0 = 36.
        const Bytes sector =
            SectorAt(image, (c * g.heads + h) * g.sectors + s - 1);
        // A uniform sector shrinks to two bytes, the type 2 and the fill byte; others take type 1
        // and all 512 bytes.
        if (AllSame(sector)) {
          out.push_back(2);
          out.push_back(sector[0]);
        } else {
          out.push_back(1);
          out.insert(out.end(), sector.begin(), sector.end());
        }
      }
    }
  }
  return out;
}

// Teledisk's runs: a repeated two-byte pattern where one goes on for 8
// pairs or more, literal stretches elsewhere.
inline Bytes TdRuns(const Bytes& s) {
  Bytes out;
  // `literal` is the start of the bytes scanned but not yet written; flush writes them up to `end`
  // in stretches of at most 255, since the count is one byte.
  std::size_t i = 0, literal = 0;
  auto flush = [&](std::size_t end) {
    while (literal < end) {
      const std::size_t n = std::min<std::size_t>(255, end - literal);
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(literal),
                 s.begin() + static_cast<std::ptrdiff_t>(literal + n));
      literal += n;
    }
  };
  // `i` moves by whole pairs, so a pattern is sought at even offsets. The scan stops at 255 pairs,
  // the most a count byte holds.
  while (i + 1 < s.size()) {
    std::size_t pairs = 1;
    while (i + pairs * 2 + 1 < s.size() && pairs < 255 &&
           s[i + pairs * 2] == s[i] && s[i + pairs * 2 + 1] == s[i + 1]) {
      ++pairs;
    }
    // The pending literals must go out before the run to keep the order. Sixteen equal bytes make
    // 8 pairs and become 1, 8 and the pair; a shorter repeat stays among the literals.
    if (pairs >= 8) {
      flush(i);
      out.insert(out.end(),
                 {1, static_cast<std::uint8_t>(pairs), s[i], s[i + 1]});
      i += pairs * 2;
      literal = i;
    } else {
      i += 2;
    }
  }
  // Writes what is left, including a last odd byte that the pair loop never looks at.
  flush(s.size());
  return out;
}

// Teledisk, plain: sectors raw (encoding 0), a repeated pattern (1) when
// filled with one byte, runs (2) on odd tracks; a comment when asked.
inline Bytes Td0(const Bytes& image, bool comment, Geometry g = {}) {
  // Twelve bytes in all; Td0Advanced relies on that length to split the header from the part it
  // packs. The 80h bit announces the comment block.
  Bytes out = {'T', 'D',
               0,   0,
               21,  2,
               4,   comment ? std::uint8_t{0x80} : std::uint8_t{0},
               0,   static_cast<std::uint8_t>(g.heads),
               0,   0};
  if (comment) {
    const std::string text = "A synthetic disk";
    out.insert(out.end(), {0, 0});
    Put16(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), {127, 0, 4, 0, 0, 0});
    PutText(out, text);
  }
  for (unsigned c = 0; c < g.cylinders; ++c) {
    for (unsigned h = 0; h < g.heads; ++h) {
      out.insert(out.end(), {static_cast<std::uint8_t>(g.sectors),
                             static_cast<std::uint8_t>(c),
                             static_cast<std::uint8_t>(h), 0});
      // Sectors are stored from the highest number down, so a reader has to go by the number in
      // each sector's header and not by order.
      for (unsigned s = g.sectors; s >= 1; --s) {
        const Bytes sector =
            SectorAt(image, (c * g.heads + h) * g.sectors + s - 1);
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                    static_cast<std::uint8_t>(s), 2, 0, 0});
        Bytes block;
        // Uniformity is tested first, so the run encoding on odd cylinders is met just by sectors
        // with mixed content.
        if (AllSame(sector)) {
          block = {1};
          // The count is in pairs: 256 of them fill 512 bytes.
          Put16(block, kSector / 2);
          block.insert(block.end(), {sector[0], sector[0]});
        } else if (c % 2 == 1) {
          block = {2};
          const Bytes runs = TdRuns(sector);
          block.insert(block.end(), runs.begin(), runs.end());
        } else {
          block = {0};
          block.insert(block.end(), sector.begin(), sector.end());
        }
        // The length includes the encoding byte: 513 for a raw sector, 5 for a repeated pattern.
        Put16(out, static_cast<std::uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
      }
    }
  }
  // FFh stands where the next track's sector count would be and ends the image.
  out.push_back(0xFF);
  return out;
}

}  // namespace velk::testing::dos

namespace velk::testing::dos {

// ZOO's LZW: a clear code first, codes from the low bit up, widths as the
// decoder widens them (one entry behind the encoder), the end code last.
inline Bytes ZooLzw(const Bytes& data) {
  Bytes out;
  std::size_t bit = 0;
  unsigned bits = 9;
  // `encoder_free` is the next code to hand out, while `decoder_free` follows what a reader has
  // defined so far. Widths go by the second, or both sides would change width at different codes.
  std::uint32_t max_code = 512, decoder_free = 258, encoder_free = 258;
  // Writes `code` in the current width, lowest bit first, adding a byte whenever the bit position
  // passes the end.
  auto emit = [&](std::uint32_t code) {
    for (unsigned i = 0; i < bits; ++i, ++bit) {
      if (bit / 8 >= out.size()) out.push_back(0);
      if ((code >> i & 1u) != 0) {
        out[bit / 8] =
            static_cast<std::uint8_t>(out[bit / 8] | 1u << (bit % 8));
      }
    }
  };
  std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> table;
  emit(256);
  if (data.empty()) {
    emit(257);
    return out;
  }
  std::uint32_t w = data[0];
  std::size_t emitted = 0;
  // A decoder gains no entry from the first code and one from each later code. `decoder_free` thus
  // reaches 512 at the 255th data code, and the code after that one is 10 bits wide; growth stops
  // at 13 bits.
  auto put = [&](std::uint32_t code) {
    emit(code);
    if (++emitted >= 2) {
      ++decoder_free;
      if (decoder_free >= max_code && bits < 13) {
        ++bits;
        max_code <<= 1;
      }
    }
  };
  // `w` is the code of the longest known phrase so far. When it cannot be extended, it is written
  // and the extended phrase gets a new code. "AAAA" gives 256, 65, 258, 65, 257, where 258 is used
  // at once, before the decoder has finished that entry.
  for (std::size_t i = 1; i < data.size(); ++i) {
    const auto key = std::make_pair(w, data[i]);
    if (const auto it = table.find(key); it != table.end()) {
      w = it->second;
      continue;
    }
    put(w);
    table[key] = encoder_free++;
    w = data[i];
  }
  // The last phrase is still pending after the loop. It goes through put so that the end code gets
  // the right width.
  put(w);
  emit(257);
  return out;
}

// The reflected CRC-16 with polynomial A001h, starting from 0 and taking low bits first; empty
// input gives 0.
inline std::uint16_t Crc16(const Bytes& bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ b);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001
                                                      : crc >> 1);
    }
  }
  return crc;
}

// When `packed` is not empty it becomes the stored data whatever the method, while the CRC and the
// original length still come from `bytes`.
struct ZooMember {
  std::string name;  // a directory part makes a long-name entry
  Bytes bytes;
  std::uint8_t method = 0;  // 0 stored, 1 LZW, others as given
  bool deleted = false;
  Bytes packed = {};  // for another method: its data as packed elsewhere
};

inline Bytes Zoo(const std::vector<ZooMember>& members) {
  Bytes out;
  PutText(out, "ZOO 2.10 Archive.\x1A");
  // The 18 characters of text are padded to 20. Tag, offset, negated offset and two version bytes
  // add 14, which puts the first entry at 34, the offset given below.
  out.resize(20, 0);
  Put32(out, 0xFDC4A7DC);
  Put32(out, 34);
  Put32(out, static_cast<std::uint32_t>(-34));
  out.insert(out.end(), {2, 0});
  for (const ZooMember& m : members) {
    const Bytes body = !m.packed.empty() ? m.packed
                       : m.method == 1   ? ZooLzw(m.bytes)
                                         : m.bytes;
    // The split is at the last slash: "A/B/C.EXE" has directory "A/B" and base name "C.EXE".
    const std::size_t slash = m.name.rfind('/');
    const bool long_entry = slash != std::string::npos;
    const std::string dir = long_entry ? m.name.substr(0, slash) : "";
    const std::string base = long_entry ? m.name.substr(slash + 1) : m.name;
    Bytes variable;
    if (long_entry) {
      variable.push_back(0);
      variable.push_back(static_cast<std::uint8_t>(dir.size()));
      PutText(variable, dir);
      Put16(variable, 0);  // MS-DOS
      variable.insert(variable.end(), {0, 0, 0, 0, 0, 0, 0});
    }
    // The fixed part of an entry is 51 bytes. A long entry adds 2 for the length of the variable
    // part, 3 zero bytes and that part itself, 11 bytes plus the directory. For "Games/A.EXE" this
    // is 51 + 5 + 16 = 72.
    const std::size_t entry_size = 51 + (long_entry ? 5 + variable.size() : 0);
    const std::size_t data_at = out.size() + entry_size;
    // Offsets are absolute and worked out before anything is appended, so a field added to the
    // entry must also be counted in `entry_size`, or the chain and the data offset go astray.
    const std::size_t next = data_at + body.size();
    Put32(out, 0xFDC4A7DC);
    out.push_back(long_entry ? 2 : 1);
    out.push_back(m.method);
    Put32(out, static_cast<std::uint32_t>(next));
    Put32(out, static_cast<std::uint32_t>(data_at));
    Put32(out, 0);  // date and time
    // The CRC covers the unpacked bytes, even when the body is packed.
    Put16(out, Crc16(m.bytes));
    Put32(out, static_cast<std::uint32_t>(m.bytes.size()));
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), {2, 0, static_cast<std::uint8_t>(m.deleted), 0});
    Put32(out, 0);
    Put16(out, 0);
    // At most 12 characters are copied into 13 zeroed bytes, so the name stays zero-terminated; a
    // longer one is cut.
    Bytes name(13, 0);
    std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 12),
                name.begin());
    out.insert(out.end(), name.begin(), name.end());
    if (long_entry) {
      Put16(out, static_cast<std::uint32_t>(variable.size()));
      out.insert(out.end(), {0, 0, 0});  // time zone, CRC of the directory part
      out.insert(out.end(), variable.begin(), variable.end());
    }
    out.insert(out.end(), body.begin(), body.end());
  }
  // The chain's last entry: the tag, no next.
  Put32(out, 0xFDC4A7DC);
  // Tag and zeros together fill 51 bytes, the size of a plain entry, and the zero next offset ends
  // the chain.
  out.resize(out.size() + 47, 0);
  return out;
}

}  // namespace velk::testing::dos

namespace velk::testing::dos {

// Teledisk's advanced compression: LZHUF's adaptive
// Huffman code (the tree kept as the decoder keeps it), bits from the
// top of each byte.
class Lzhuf {
 public:
  // 314 symbols: 256 literals and the match lengths 3 to 60 as symbols 256 to 313.
  static constexpr unsigned kChars = 256 - 2 + 60;
  // A binary tree with 314 leaves has 313 inner nodes, 627 in all, and the root comes last.
  static constexpr unsigned kTable = kChars * 2 - 1;
  static constexpr unsigned kRoot = kTable - 1;

  // Nodes lie in order of rising frequency with siblings side by side. A `son_` value of kTable or
  // more is a leaf's symbol plus kTable; a smaller one is the first of two neighbouring children.
  // `parent_` is the inverse of both.
  Lzhuf() {
    for (unsigned i = 0; i < kChars; ++i) {
      freq_[i] = 1;
      son_[i] = i + kTable;
      parent_[i + kTable] = i;
    }
    for (unsigned i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    // This entry past the root exceeds any count in the tree, so the search in Update stops there.
    // The root's parent of 0 is what ends Update's climb.
    freq_[kTable] = 0xFFFF;
    parent_[kRoot] = 0;
  }

  // Greedy: the longest match of 3 to 60 bytes within the last 4000,
  // else a literal.
  Bytes Encode(const Bytes& data) {
    // Tree and output live in the object and carry on from call to call, so a new stream needs a
    // new Lzhuf.
    std::size_t i = 0;
    while (i < data.size()) {
      std::size_t best = 0, best_distance = 0;
      const std::size_t back = i > 4000 ? i - 4000 : 0;
      for (std::size_t from = back; from < i; ++from) {
        std::size_t n = 0;
        while (n < 60 && i + n < data.size() && data[from + n] == data[i + n]) {
          ++n;
        }
        if (n > best) {
          best = n;
          best_distance = i - from;
        }
      }
      if (best >= 3) {
        // Length 3 becomes symbol 256 and length 60 symbol 313. The distance is sent less one, so
        // the byte just before is position 0.
        Char(static_cast<unsigned>(best + 253));
        Position(static_cast<unsigned>(best_distance - 1));
        i += best;
      } else {
        Char(data[i++]);
      }
    }
    return out_;
  }

 private:
  // The path is collected from leaf to root and written in reverse, since a decoder starts at the
  // root. A node's low index bit tells which sibling it is. The tree changes after the symbol is
  // written, as a decoder can update its own only once it knows the symbol.
  void Char(unsigned c) {
    std::vector<unsigned> path;
    for (unsigned k = parent_[c + kTable]; k != kRoot; k = parent_[k]) {
      path.push_back(k & 1);
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) Bit(*it);
    Update(c);
  }

  // The top six bits by the fixed code (the first byte value that decodes
  // to them, cut to its length), the low six as they are.
  void Position(unsigned position) {
    // Position 100 has high part 1 and low part 36. The first byte value decoding to 1 is 32, of
    // length 4, so 0010 is written, then 100100.
    const unsigned high = position >> 6;
    unsigned first = 0;
    while (Code(first) != high) ++first;
    const unsigned length = Length(first);
    for (unsigned b = 0; b < length; ++b) Bit(first >> (7 - b) & 1);
    for (unsigned b = 0; b < 6; ++b) Bit(position >> (5 - b) & 1);
  }
  // Maps a byte value to the six-bit high part. The values rise from 0 to 63 without a gap, so the
  // search in Position ends for positions below 4096.
  static unsigned Code(unsigned i) {
    if (i < 32) return 0;
    if (i < 80) return 1 + (i - 32) / 16;
    if (i < 144) return 4 + (i - 80) / 8;
    if (i < 192) return 12 + (i - 144) / 4;
    if (i < 240) return 24 + (i - 192) / 2;
    return 48 + (i - 240);
  }
  // The ranges must match those in Code: where 16 byte values share a result, the leading 4 bits
  // decide it; where 8 share one, 5 bits.
  static unsigned Length(unsigned i) {
    return i < 32    ? 3
           : i < 80  ? 4
           : i < 144 ? 5
           : i < 192 ? 6
           : i < 240 ? 7
                     : 8;
  }

  void Bit(unsigned b) {
    if (bit_ % 8 == 0) out_.push_back(0);
    if (b != 0)
      out_.back() =
          static_cast<std::uint8_t>(out_.back() | 0x80u >> (bit_ % 8));
    ++bit_;
  }

  // Halves the counts and builds the tree anew. Leaves are first packed to the front in their
  // existing order; rounding up keeps a count of 1 from falling to 0.
  void Rebuild() {
    unsigned j = 0;
    for (unsigned i = 0; i < kTable; ++i) {
      if (son_[i] >= kTable) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    // Nodes i and i + 1 get a parent, inserted after the last node whose count is not larger; the
    // nodes above move up one place to keep the order.
    for (unsigned i = 0; j < kTable; i += 2, ++j) {
      const unsigned f = freq_[i] + freq_[i + 1];
      unsigned k = j - 1;
      while (f < freq_[k]) --k;
      ++k;
      for (unsigned m = j; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = i;
    }
    // Positions have shifted, so parents are derived again from `son_`. An inner node's two
    // children both need the link, a leaf just one.
    for (unsigned i = 0; i < kTable; ++i) {
      const unsigned k = son_[i];
      parent_[k] = i;
      if (k < kTable) parent_[k + 1] = i;
    }
  }

  void Update(unsigned c) {
    // The root's count is the total of all leaves. The halving comes before the new symbol is
    // counted, at the same point as in the decoder.
    if (freq_[kRoot] == 0x8000) Rebuild();
    c = parent_[c + kTable];
    do {
      const unsigned k = ++freq_[c];
      unsigned l = c + 1;
      // The raised count may break the rising order. The node then trades places with the last one
      // whose count is still smaller, the farthest it has to move.
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        // The subtrees trade places with the counts, and the parent links of both are repaired,
        // for both children where a subtree is an inner node.
        const unsigned i = son_[c];
        parent_[i] = l;
        if (i < kTable) parent_[i + 1] = l;
        const unsigned j = son_[l];
        son_[l] = i;
        parent_[j] = c;
        if (j < kTable) parent_[j + 1] = c;
        son_[c] = j;
        // The climb goes on from the node's new place, as it is the parent there whose count must
        // rise next.
        c = l;
      }
      c = parent_[c];
    } while (c != 0);
  }

  std::vector<unsigned> freq_ = std::vector<unsigned>(kTable + 1);
  // The first kTable entries are for nodes; the kChars after them give the node that holds each
  // symbol.
  std::vector<unsigned> parent_ = std::vector<unsigned>(kTable + kChars);
  std::vector<unsigned> son_ = std::vector<unsigned>(kTable);
  Bytes out_;
  std::size_t bit_ = 0;
};

// A Teledisk image in its advanced compression: the plain image's header
// with "td", the rest packed.
inline Bytes Td0Advanced(const Bytes& plain) {
  // The 12 header bytes stay unpacked; the packed stream starts with what followed them.
  Bytes out(plain.begin(), plain.begin() + 12);
  out[0] = 't';
  out[1] = 'd';
  const Bytes packed = Lzhuf().Encode(Bytes(plain.begin() + 12, plain.end()));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

}  // namespace velk::testing::dos

namespace velk::testing::dos {

// Runs as ARC and SQ write them: a byte, 90h and the run's length; 90h
// itself as 90h 0.
inline Bytes Runs(const Bytes& data) {
  Bytes out;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t c = data[i];
    // 90h is never run-coded: three in a row become 90h 0 three times.
    if (c == 0x90) {
      out.insert(out.end(), {0x90, 0});
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < data.size() && data[i + run] == c && run < 255) ++run;
    out.push_back(c);
    // The length includes the byte already written: "AAAAA" is A, 90h, 5. A run of two is cheaper
    // as plain bytes, and one of 300 is split into 255 and 45.
    if (run >= 3) {
      out.insert(out.end(), {0x90, static_cast<std::uint8_t>(run)});
      i += run;
    } else {
      ++i;
    }
  }
  return out;
}

// A squeezed file: the runs under a Huffman tree of every symbol met and
// the end (leaves paired in order, the root node 0), bits from the low
// end of each byte.
inline Bytes Squeezed(const std::string& name, const Bytes& data) {
  const Bytes runs = Runs(data);
  std::vector<int> level;
  std::vector<bool> seen(257, false);
  for (const std::uint8_t b : runs) seen[b] = true;
  // Symbol 256 marks the end and has a leaf though no data byte can produce it.
  seen[256] = true;
  for (int s = 0; s < 257; ++s) {
    // Leaves are held as -(symbol + 1), from -1 to -257, which keeps them apart from node numbers,
    // 0 and up.
    if (seen[static_cast<std::size_t>(s)]) level.push_back(-(s + 1));
  }
  std::vector<std::pair<int, int>> nodes;  // in the order made
  while (level.size() > 1) {
    std::vector<int> next;
    for (std::size_t i = 0; i < level.size(); i += 2) {
      // An odd one out moves up to the next level unpaired. Symbol counts play no part, so the
      // codes are valid but not the shortest.
      if (i + 1 == level.size()) {
        next.push_back(level[i]);
        continue;
      }
      nodes.push_back({level[i], level[i + 1]});
      next.push_back(static_cast<int>(nodes.size() - 1));
    }
    level = next;
  }
  // Renumbered so the last made, the root, is node 0.
  const int count = static_cast<int>(nodes.size());
  // With three nodes made as 0, 1, 2, the root 2 becomes 0 and node 0 becomes 2. Leaves, being
  // negative, pass unchanged.
  auto renumber = [&](int child) {
    return child < 0 ? child : count - 1 - child;
  };
  std::vector<std::pair<int, int>> tree(nodes.size());
  for (int k = 0; k < count; ++k) {
    tree[static_cast<std::size_t>(count - 1 - k)] = {
        renumber(nodes[static_cast<std::size_t>(k)].first),
        renumber(nodes[static_cast<std::size_t>(k)].second)};
  }
  std::map<int, std::vector<int>> codes;
  // Walks the tree from the root, adding 0 for a left child and 1 for a right one; the path at a
  // leaf is that symbol's code.
  std::vector<std::pair<int, std::vector<int>>> todo = {{0, {}}};
  while (!todo.empty()) {
    auto [node, path] = todo.back();
    todo.pop_back();
    const auto [left, right] = tree[static_cast<std::size_t>(node)];
    for (const auto& [child, bit] : {std::pair{left, 0}, std::pair{right, 1}}) {
      std::vector<int> p = path;
      p.push_back(bit);
      if (child < 0) {
        codes[-(child + 1)] = p;
      } else {
        todo.push_back({child, p});
      }
    }
  }
  Bytes out = {0x76, 0xFF};
  std::uint32_t sum = 0;
  // The checksum is over the original data, not the runs, and is kept to 16 bits.
  for (const std::uint8_t b : data) sum = (sum + b) & 0xFFFF;
  Put16(out, sum);
  PutText(out, name);
  out.push_back(0);
  Put16(out, static_cast<std::uint32_t>(tree.size()));
  for (const auto& [left, right] : tree) {
    // Children are stored as signed 16-bit values, so the leaf for byte 0, -1, is written as FFh
    // FFh.
    Put16(out, static_cast<std::uint16_t>(left));
    Put16(out, static_cast<std::uint16_t>(right));
  }
  std::size_t bit = 0;
  // `bit` counts from the start of the packed data, so the header's length has to be added to find
  // a byte in `out`.
  const std::size_t bits_at = out.size();
  auto put = [&](int symbol) {
    for (const int b : codes[symbol]) {
      if (bits_at + bit / 8 >= out.size()) out.push_back(0);
      if (b != 0) {
        out[bits_at + bit / 8] =
            static_cast<std::uint8_t>(out[bits_at + bit / 8] | 1u << (bit % 8));
      }
      ++bit;
    }
  };
  for (const std::uint8_t b : runs) put(b);
  // No data length is stored in the header, so this symbol is what tells a reader to stop before
  // the padding bits.
  put(256);
  return out;
}

}  // namespace velk::testing::dos
