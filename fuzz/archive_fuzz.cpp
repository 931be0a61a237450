// Feeds arbitrary bytes to the whole look inside a container, as the host
// runs it on a file of the tree: the sniff, libarchive's readers, the FAT
// reader, nested containers and the limits, and that every event's chain
// was noted link by link. Also checks that the streaming member check
// agrees with the detector on the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/rules/detect.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/member_chain.h"
#include "host/containers/member_probe.h"

namespace {

using namespace velk::containers;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Every event is noted link by link first: the file's own path, then
// one link per member on the way in.
class Events final : public velk::MemberEvents {
 public:
  explicit Events(MemberChainNote& chains) : chains_(chains) {}
  void Member(std::int64_t size) override { Require(size >= 0); }
  void Infected(const velk::PathText& chain,
                const velk::Verdict& verdict) override {
    const std::uint16_t length = verdict.VariantLength;
    Require(!chain.Empty() && length > 0 && length <= 5001);
    RequireNoted(chain, 2);
  }
  void NotExamined(const velk::PathText& chain,
                   velk::NotExaminedReason) override {
    Require(!chain.Empty());
    RequireNoted(chain, 1);
  }

 private:
  void RequireNoted(const velk::PathText& chain, std::size_t at_least) {
    const auto links = chains_.Take(chain);
    Require(links.has_value() && links->size() >= at_least &&
            links->front().path == "FUZZ");
  }

  MemberChainNote& chains_;
};

void Probe(std::span<const std::uint8_t> bytes) {
  MemberProbe probe(bytes.size());
  // Chunks of a size the input's first byte picks.
  const std::size_t step = bytes.empty() ? 1 : bytes[0] % 97 + 1;
  std::size_t at = 0;
  while (at < bytes.size() && !probe.Done()) {
    const std::size_t n = std::min(step, bytes.size() - at);
    probe.Feed(bytes.subspan(at, n));
    at += n;
  }
  if (at == bytes.size()) probe.End();
  Require(probe.Result() == velk::DetectInImage(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  Probe(bytes);
  MemberChainNote chains;
  Events events(chains);
  ContainerLimits limits;
  // Small enough that a run stays fast, whatever the input claims.
  limits.inflated_bytes = 64u << 20;
  limits.held_member_bytes = 16u << 20;
  MemorySource source(bytes);
  ContainerScanner scanner(events, (size & 1) != 0, limits,
                           SharedArchiveLibrary(), &chains);
  scanner.Scan(source, "FUZZ", "FUZZ.GZ", 1);
  return 0;
}
