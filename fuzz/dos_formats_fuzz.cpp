// Feeds arbitrary bytes to the readers of the DOS formats (ARJ, ARC,
// SZDD, KWAJ, ImageDisk, Teledisk plain and compressed, squeezed files,
// ZOO) and to the LZH decoder. The first byte
// picks a header to put before the rest, so the decoders behind each
// format's marks are reached; every member is read to its end. The
// sanitizers catch a read out of bounds; a member that gives more than
// its size or the limit is a crash here, and a decoder that does not end
// is a hang the fuzzer reports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/containers/byte_source.h"
#include "host/containers/dos_formats.h"
#include "host/containers/lzh_decoder.h"

namespace {

using namespace velk::containers;

constexpr std::size_t kMemberLimit = 1u << 20;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

class Drain final : public MemberVisitor {
 public:
  Visit File(const MemberInfo& member, MemberStream& stream) override {
    std::uint64_t total = 0;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
      std::size_t got = 0;
      if (stream.Read(chunk, got) != StreamStatus::kOk) break;
      Require(got > 0 && got <= chunk.size());
      total += got;
    }
    Require(total <= kMemberLimit);
    Require(!member.size_known || total <= member.size);
    return ++files_ < 100000 ? Visit::kGoOn : Visit::kStop;
  }
  Visit Other() override { return Visit::kGoOn; }
  Visit Decoded(std::uint64_t bytes) override {
    Require(bytes <= kMemberLimit);
    return Visit::kGoOn;
  }
  void Problem(const std::string&, velk::NotExaminedReason) override {}

 private:
  std::size_t files_ = 0;
};

struct Wrapper {
  ContainerKind kind;
  std::vector<std::uint8_t> head;
};

const Wrapper kWrappers[] = {
    {ContainerKind::kArj, {}},
    {ContainerKind::kArc, {}},
    {ContainerKind::kMaybeSfx, {}},
    {ContainerKind::kMsCompress,
     {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 'E', 0, 0x10, 0, 0}},
    {ContainerKind::kMsCompress,
     {'K', 'W', 'A', 'J', 0x88, 0xF0, 0x27, 0xD1, 2, 0, 14, 0, 0, 0}},
    {ContainerKind::kFloppy, {'I', 'M', 'D', ' ', 0x1A}},
    {ContainerKind::kFloppy, {'T', 'D', 0, 0, 21, 2, 4, 0, 0, 2, 0, 0}},
    {ContainerKind::kFloppy, {'t', 'd', 0, 0, 21, 2, 4, 0, 0, 2, 0, 0}},
    {ContainerKind::kSqueezed, {0x76, 0xFF, 0, 0, 'A', 0}},
    // A ZOO archive header: its text, tag, first entry at 34, version.
    {ContainerKind::kZoo,
     {'Z', 'O', 'O', ' ', '2',  '.',  '1',  '0',  ' ',  'A',  'r',  'c',
      'h', 'i', 'v', 'e', '.',  0x1A, 0,    0,    0xDC, 0xA7, 0xC4, 0xFD,
      34,  0,   0,   0,   0xDE, 0xFF, 0xFF, 0xFF, 2,    0}},
    {ContainerKind::kMsCompress,
     {'K', 'W', 'A', 'J', 0x88, 0xF0, 0x27, 0xD1, 4, 0, 14, 0, 0, 0}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::size_t pick = data[0] % (std::size(kWrappers) + 1);
  if (pick == std::size(kWrappers)) {
    // The LZH decoder alone, to a size from the first bytes.
    if (rest.size() < 2) return 0;
    const std::size_t out_size =
        static_cast<std::size_t>(rest[0] | rest[1] << 8) * 16;
    const std::vector<std::uint8_t> packed(rest.begin() + 2, rest.end());
    std::vector<std::uint8_t> out;
    for (const LzhParameters& p : {kArjLzh, kLh5}) {
      (void)DecodeLzh(packed, p, out_size, out);
      Require(out.size() <= out_size);
    }
    return 0;
  }
  const Wrapper& w = kWrappers[pick];
  // An owned copy of exactly the input, so a read past it is seen.
  std::vector<std::uint8_t> bytes(w.head);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  MemorySource source(bytes);
  ContainerLimits limits;
  limits.held_member_bytes = kMemberLimit;
  Drain drain;
  (void)ReadDosFormat(w.kind, source, "SETUP.EX_", limits, drain);
  return 0;
}
