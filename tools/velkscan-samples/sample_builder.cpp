// Byte layouts of the synthetic samples.
#include "sample_builder.h"

#include <algorithm>
#include <array>

namespace velk::samples {
namespace {

// Builds the samples in memory as byte vectors: clean hosts of filler, hosts with an appended
// body, and variants with one detail moved off its usual place. ParseKind turns a name into a
// WantedSample, and Build makes the host first and then appends one body per layer. Body lays out
// the patterns and the tail, while InfectMz and InfectCom attach it and redirect the entry.
// ExpectedDetection and ExpectedRemoval derive the scan's result lines from the same WantedSample,
// without looking at the bytes. Failure shows as an empty vector, which later steps pass on.
constexpr std::array<std::uint8_t, 5> kDelta = {0x5E, 0x83, 0xEE, 0x03, 0xB8};
constexpr std::array<std::uint8_t, 7> kAlloc = {0xB4, 0x48, 0xBB, 0x1F,
                                                0x00, 0xCD, 0x21};
constexpr std::array<std::uint8_t, 12> kMcb = {
    0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x01, 0x00, 0x08, 0x00, 0x40, 0x8E, 0xC0};
constexpr std::size_t kEntryBlock = 5001;
// CleanMz puts this stack segment and pointer in the header, and InfectMz copies them into the
// tail of the first body.
constexpr std::uint16_t kHostSs = 0x0080;
constexpr std::uint16_t kHostSp = 0x0200;

// Printable filler that holds none of the signatures' first bytes.
std::uint8_t HostFiller(std::size_t i) {
  // The values run from 0x20 to 0x3E, below the first byte of each of the three patterns.
  return static_cast<std::uint8_t>(0x20 + i % 31);
}

void SetSizeFields(Bytes& file) {
  // The header stores the bytes used in the last 512-byte page and the page count rounded up: 2000
  // bytes give 464 and 4, while 1024 give 0 and 2. Run this again whenever the file grows.
  const std::size_t size = file.size();
  PutWord(file, 2, static_cast<std::uint16_t>(size % 512));
  PutWord(file, 4, static_cast<std::uint16_t>(size / 512 + (size % 512 != 0)));
}

// Points the MZ header's CS:IP at file offset `entry`.
void PointEntryAt(Bytes& file, std::size_t entry) {
  const std::size_t header = std::size_t{Word(file, 8)} * 16;
  // CS:IP counts from the end of the header, so an offset inside the header becomes 0.
  const std::size_t rel = entry >= header ? entry - header : 0;
  // With a 32-byte header, entry 2000 gives rel 1968, thus CS 123 and IP 0. rel / 16 has to fit in
  // a word.
  PutWord(file, 22, static_cast<std::uint16_t>(rel / 16));
  PutWord(file, 20, static_cast<std::uint16_t>(rel % 16));
}

template <std::size_t N>
bool Place(Bytes& body, std::optional<std::size_t> at,
           const std::array<std::uint8_t, N>& pattern) {
  // A pattern that is left out counts as placed; false is kept for one that does not fit.
  if (!at) return true;
  if (*at + N > body.size()) return false;
  std::copy(pattern.begin(), pattern.end(),
            body.begin() + static_cast<long>(*at));
  return true;
}

bool IsRemovable(std::size_t n) {
  // The body lengths for which ExpectedRemoval predicts a removal in an MZ host.
  return n == 434 || n == 438 || n == 511 || n == 513 || n == 666;
}

std::string Name(std::size_t body_length) {
  // The number in the name stops at kEntryBlock: a body of 6000 bytes is named Velkor.5001.
  return "Velkor." + std::to_string(std::min(body_length, kEntryBlock));
}

}  // namespace

std::uint16_t Word(const Bytes& b, std::size_t off) {
  // Low byte first. Reading past the end gives 0, so callers may read header fields before
  // checking the size.
  if (off + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

void PutWord(Bytes& b, std::size_t off, std::uint16_t value) {
  // A write that does not fit is dropped whole, which lets callers patch an empty vector without
  // harm.
  if (off + 2 > b.size()) return;
  b[off] = static_cast<std::uint8_t>(value & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>(value >> 8);
}

Bytes CleanMz(std::size_t size) {
  // The entry point is the first byte after the header, so at least one byte must follow it.
  if (size <= kMzHeaderSize) return {};
  Bytes f(size);
  for (std::size_t i = 0; i < size; ++i) f[i] = HostFiller(i);
  // Clears the filler from the header, so that fields not set below are zero.
  std::fill(f.begin(), f.begin() + kMzHeaderSize, 0);
  f[0] = 'M';
  f[1] = 'Z';
  SetSizeFields(f);
  PutWord(f, 8, kMzHeaderSize / 16);  // e_cparhdr
  PutWord(f, 10, 0x0010);             // e_minalloc
  PutWord(f, 12, 0xFFFF);             // e_maxalloc
  PutWord(f, 14, kHostSs);
  PutWord(f, 16, kHostSp);
  PutWord(f, 20, 0);       // e_ip: the first byte after the header
  PutWord(f, 22, 0);       // e_cs
  PutWord(f, 24, 0x001C);  // e_lfarlc, no relocations
  return f;
}

Bytes CleanCom(std::size_t size) {
  if (size < 3) return {};
  Bytes f(size);
  for (std::size_t i = 0; i < size; ++i) f[i] = HostFiller(i);
  f[0] = 0xE9;  // near jump to offset 3
  f[1] = 0x00;
  f[2] = 0x00;
  return f;
}

Bytes Body(std::size_t length, const BodyLayout& layout, std::uint16_t ss,
           std::uint16_t sp, std::uint16_t ip, std::uint16_t cs) {
  // The ten tail bytes must fit even when no pattern is placed.
  if (length < kTailSize) return {};
  Bytes body(length, 0x00);
  // Patterns go into a buffer without the tail, so none can run into the saved words. In the
  // default layout the last pattern ends at 42, so the shortest body is 52 bytes.
  Bytes front(length - kTailSize, 0x00);
  if (!Place(front, layout.delta, kDelta) ||
      !Place(front, layout.alloc, kAlloc) || !Place(front, layout.mcb, kMcb)) {
    return {};
  }
  std::copy(front.begin(), front.end(), body.begin());
  const std::size_t tail = length - kTailSize;
  // The tail follows the order of header offsets 14 to 22, with zero in the place of the word at
  // 18.
  PutWord(body, tail + 0, ss);
  PutWord(body, tail + 2, sp);
  PutWord(body, tail + 4, 0x0000);
  PutWord(body, tail + 6, ip);
  PutWord(body, tail + 8, cs);
  return body;
}

Bytes InfectMz(const Bytes& host, std::size_t length,
               const BodyLayout& layout) {
  const std::size_t header = std::size_t{Word(host, 8)} * 16;
  // The header words read here must exist, and the distance from header to body, in paragraphs,
  // must fit in CS.
  if (host.size() < 28 || host.size() < header ||
      (host.size() - header) / 16 > 0xFFFF) {
    return {};
  }
  // The words are read before the header changes. On a host that already has a body they are that
  // body's values, so each layer saves the state beneath it.
  const Bytes body = Body(length, layout, Word(host, 14), Word(host, 16),
                          Word(host, 20), Word(host, 22));
  if (body.empty()) return {};
  Bytes f = host;
  f.insert(f.end(), body.begin(), body.end());
  PointEntryAt(f, host.size());
  // The new stack segment lies past the body: for a 2000-byte host and length 438, CS 123 plus 28
  // paragraphs plus 16 gives 167.
  const auto body_cs = Word(f, 22);
  PutWord(f, 14,
          static_cast<std::uint16_t>(body_cs + (length + 15) / 16 + 0x10));
  PutWord(f, 16, 0x0100);
  // Must follow the append: 2438 bytes give 390 in the last page and 5 pages.
  SetSizeFields(f);
  return f;
}

Bytes InfectCom(const Bytes& host, std::size_t length,
                const BodyLayout& layout) {
  // The first three bytes become the jump, and its distance has to fit in one word.
  if (host.size() < 3 || host.size() > 0xFFFF) return {};
  // This host has no header, so there are no register values to save and the tail is zero.
  const Bytes body = Body(length, layout, 0, 0, 0, 0);
  if (body.empty()) return {};
  Bytes f = host;
  f.insert(f.end(), body.begin(), body.end());
  f[0] = 0xE9;
  // A near jump counts from the byte after its three bytes: for a 2000-byte host, 1997 leads to
  // offset 2000, the start of the body.
  PutWord(f, 1, static_cast<std::uint16_t>(host.size() - 3));
  return f;
}

Bytes NearMissSample(NearMiss kind, std::size_t host_size) {
  constexpr std::size_t kLength = 438;
  const Bytes host = CleanMz(host_size);
  BodyLayout layout;
  switch (kind) {
    case NearMiss::kAllocWindow:
      return InfectMz(host, kLength, {std::nullopt, 47, 60});
    case NearMiss::kDeltaWindow:
      return InfectMz(host, kLength, {15, std::nullopt, kMcbAt});
    case NearMiss::kMcbWindow:
      // The search starts at kDeltaAt + 6, which is 9, so this puts the pattern at 94, 85 bytes
      // further on.
      return InfectMz(host, kLength, {kDeltaAt, kAllocAt, kDeltaAt + 6 + 85});
    case NearMiss::kMcbSkipped:
      // Offset 8 lies between the delta pattern, which ends at 7, and the search start at 9. alloc
      // is left out because its bytes would overlap this pattern.
      return InfectMz(host, kLength, {kDeltaAt, std::nullopt, kDeltaAt + 5});
    case NearMiss::kEntry0:
    case NearMiss::kEntry1:
    case NearMiss::kEntry2: {
      Bytes f = InfectMz(host, kLength, layout);
      // With a header size of zero, CS:IP counts from the start of the file, so IP is the file
      // offset itself.
      PutWord(f, 8, 0);
      PutWord(f, 22, 0);
      PutWord(f, 20,
              static_cast<std::uint16_t>(kind == NearMiss::kEntry0   ? 0
                                         : kind == NearMiss::kEntry1 ? 1
                                                                     : 2));
      return f;
    }
    case NearMiss::kJumpEntry2: {
      Bytes f = InfectCom(CleanCom(host_size), kLength, layout);
      if (f.size() >= 3) {
        // A distance of 0xFFFF from offset 3 makes 0x10002, which wraps in 16 bits to 2.
        f[1] = 0xFF;
        f[2] = 0xFF;
      }
      return f;
    }
    case NearMiss::kEntryAtEnd:
    case NearMiss::kEntryPastEnd: {
      Bytes f = InfectMz(host, kLength, layout);
      // The size itself is the offset just behind the last byte; the other case goes 100 bytes
      // further.
      PointEntryAt(f, f.size() + (kind == NearMiss::kEntryPastEnd ? 100 : 0));
      return f;
    }
  }
  return {};
}

namespace {

struct MissName {
  const char* name;
  NearMiss kind;
};
// ParseKind and KindNames both read this table, so a new near miss needs a row here and a case in
// NearMissSample. The array size must match the rows, or a null name would be compared.
constexpr std::array<MissName, 10> kMisses = {{
    {"miss-alloc-window", NearMiss::kAllocWindow},
    {"miss-delta-window", NearMiss::kDeltaWindow},
    {"miss-mcb-window", NearMiss::kMcbWindow},
    {"miss-mcb-skipped", NearMiss::kMcbSkipped},
    {"miss-entry-0", NearMiss::kEntry0},
    {"miss-entry-1", NearMiss::kEntry1},
    {"miss-entry-2", NearMiss::kEntry2},
    {"miss-jump-entry-2", NearMiss::kJumpEntry2},
    {"miss-entry-at-end", NearMiss::kEntryAtEnd},
    {"miss-entry-past-end", NearMiss::kEntryPastEnd},
}};

// "438-434" into {438, 434}; nullopt on anything but numbers.
std::optional<std::vector<std::size_t>> ParseLengths(const std::string& text) {
  std::vector<std::size_t> lengths;
  std::size_t at = 0;
  // The <= lets an empty last part be seen, so "438-" is refused. For "438-434", `at` goes 0, 4, 8
  // and the loop ends.
  while (at <= text.size()) {
    const std::size_t dash = std::min(text.find('-', at), text.size());
    const std::string part = text.substr(at, dash - at);
    // Five digits at most keep stoul from overflowing.
    if (part.empty() || part.size() > 5 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    lengths.push_back(std::stoul(part));
    at = dash + 1;
  }
  return lengths;
}

}  // namespace

std::optional<WantedSample> ParseKind(const std::string& name,
                                      std::size_t size) {
  WantedSample wanted;
  // The size is not checked here; Build returns nothing if it does not suit the kind.
  wanted.size = size;
  if (name == "clean-mz") {
    wanted.kind = WantedSample::Kind::kCleanMz;
    return wanted;
  }
  if (name == "clean-com") {
    wanted.kind = WantedSample::Kind::kCleanCom;
    return wanted;
  }
  for (const MissName& m : kMisses) {
    if (name == m.name) {
      wanted.kind = WantedSample::Kind::kNearMiss;
      wanted.miss = m.kind;
      return wanted;
    }
  }
  const std::string mz_prefix = "velkor-";
  const std::string com_prefix = "com-velkor-";
  std::optional<std::vector<std::size_t>> lengths;
  if (name.rfind(mz_prefix, 0) == 0) {
    wanted.kind = WantedSample::Kind::kInfectedMz;
    lengths = ParseLengths(name.substr(mz_prefix.size()));
  } else if (name.rfind(com_prefix, 0) == 0) {
    wanted.kind = WantedSample::Kind::kInfectedCom;
    lengths = ParseLengths(name.substr(com_prefix.size()));
    // This form takes a single body, so "com-velkor-438-434" is refused.
    if (lengths && lengths->size() != 1) return std::nullopt;
  }
  // Covers both a name with neither prefix and a list that did not parse.
  if (!lengths) return std::nullopt;
  wanted.layers = *lengths;
  return wanted;
}

std::vector<std::string> KindNames() {
  // The L entries show a pattern for the reader; ParseKind refuses them as written, since L is no
  // digit.
  std::vector<std::string> names = {"clean-mz", "clean-com", "velkor-L",
                                    "velkor-L-L2...", "com-velkor-L"};
  for (const MissName& m : kMisses) names.emplace_back(m.name);
  return names;
}

Bytes Build(const WantedSample& wanted) {
  switch (wanted.kind) {
    case WantedSample::Kind::kCleanMz:
      return CleanMz(wanted.size);
    case WantedSample::Kind::kCleanCom:
      return CleanCom(wanted.size);
    case WantedSample::Kind::kNearMiss:
      return NearMissSample(wanted.miss, wanted.size);
    case WantedSample::Kind::kInfectedCom:
      if (wanted.layers.size() != 1) return {};
      return InfectCom(CleanCom(wanted.size), wanted.layers[0]);
    case WantedSample::Kind::kInfectedMz: {
      Bytes f = CleanMz(wanted.size);
      // Each pass takes the previous result as its host, so the first length ends up innermost. A
      // layer that cannot be built empties the result and ends the loop.
      for (const std::size_t length : wanted.layers) {
        if (f.empty()) break;
        f = InfectMz(f, length);
      }
      return wanted.layers.empty() ? Bytes{} : f;
    }
  }
  return {};
}

std::string ExpectedDetection(const WantedSample& wanted) {
  const bool infected = wanted.kind == WantedSample::Kind::kInfectedMz ||
                        wanted.kind == WantedSample::Kind::kInfectedCom;
  if (!infected || wanted.layers.empty()) return {};
  // The last layer is the outermost, the one the entry point leads to.
  return Name(wanted.layers.back());
}

std::vector<std::string> ExpectedRemoval(const WantedSample& wanted) {
  std::vector<std::string> lines;
  if (ExpectedDetection(wanted).empty()) return lines;
  if (wanted.kind == WantedSample::Kind::kInfectedCom) {
    const std::size_t n = wanted.layers.back();
    // No removal is predicted for this kind: a listed length gives a failed repair, another an
    // unknown variant.
    lines.push_back(Name(n) +
                    (IsRemovable(n) ? " repair failed!" : " unknown variant!"));
    return lines;
  }
  // Runs from the outermost layer inwards and stops at the first length that is not removable.
  // Layers 434, 500, 438 give "Velkor.438 removed!" and "Velkor.500 unknown variant!", and 434 is
  // not mentioned.
  for (auto it = wanted.layers.rbegin(); it != wanted.layers.rend(); ++it) {
    if (!IsRemovable(*it)) {
      lines.push_back(Name(*it) + " unknown variant!");
      break;
    }
    lines.push_back(Name(*it) + " removed!");
  }
  return lines;
}

}  // namespace velk::samples
