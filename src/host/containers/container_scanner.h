// The look inside one container: which kind it is, its members through
// the reader of that kind, each member checked as a file is (the
// candidate test on its name and size, the detection rule on its bytes),
// containers inside it opened in memory in turn, and every limit kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/container_examiner.h"
#include "host/containers/archive_library.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_limits.h"
#include "host/containers/container_sniff.h"
#include "host/containers/member_chain.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

class ContainerVisit;

// A container on the way down to a member, as a rewrite needs it.
struct LevelKind {
  ContainerKind kind = ContainerKind::kNone;
  bool zip = false;  // an archive that its reader found to be a ZIP
};

// An infected member, as a rewrite of its container needs it.
struct FoundMember {
  // The file's path, the path of each member opened as a container on
  // the way, and the member's own path.
  std::vector<MemberLink> links;
  // The kind of each container on the way: [0] the file's.
  std::vector<LevelKind> levels;
  // The member's bytes as they were checked; all of them when `whole`.
  std::vector<std::uint8_t> bytes;
  bool whole = false;
  std::uint16_t variant_length = 0;
};

// Whether a member inside containers of these kinds (the file's first) can
// be changed: a member of a ZIP archive (not a self-extracting one) or of
// a FAT volume (raw or partitioned), or of a FAT volume inside a ZIP.
[[nodiscard]] bool CanRewrite(const std::vector<LevelKind>& levels);

class ContainerScanner {
 public:
  // `archives`: the library that reads archives, loaded at the first
  // archive met; `chains`: where each event's chain is noted link by link
  // (none: not noted).
  ContainerScanner(MemberEvents& events, bool all_files,
                   const ContainerLimits& limits = {},
                   ArchiveLibrary& archives = SharedArchiveLibrary(),
                   MemberChainNote* chains = nullptr)
      : events_(events),
        all_files_(all_files),
        limits_(limits),
        archives_(archives),
        chains_(chains) {}

  // Each infected member from now on is kept in `found` too, with all its
  // bytes (a candidate is then read to its end); none: not kept.
  void CollectInto(std::vector<FoundMember>* found) { found_ = found; }

  // Examines `source`, named `chain` on result lines (the file's path, or
  // the chain of a nested member) and `name` (its last component), at
  // nesting level `depth` (1 for a file of the tree). A source that is no
  // container gives no event. The limits of a whole file (the totals of
  // all its levels) count from here, whatever earlier calls spent.
  void Scan(ByteSource& source, const std::string& chain, std::string_view name,
            int depth);

 private:
  friend class ContainerVisit;

  // What one file of the tree has cost so far, all its levels together.
  struct Spent {
    std::size_t members = 0;
    std::uint64_t inflated = 0;
    std::size_t containers = 0;
    bool over = false;  // a limit of the whole file was reached
  };

  // Examines the container `source` met at nesting level `depth`, named
  // `chain` (its links are in links_).
  void ScanContainer(ByteSource& source, const std::string& chain,
                     std::string_view name, int depth);
  void ScanKind(ContainerKind kind, ByteSource& source,
                const std::string& chain, std::string_view name, int depth);
  bool ScanDisk(ByteSource& disk, ContainerVisit& visit);
  // Reports the problem of the member `member` (empty: the container
  // itself) of the container whose chain is `chain` and links are links_.
  // `member_short` is the member's path in 8.3 names when it differs.
  void Report(const std::string& chain, const std::string& member,
              const std::string& member_short, NotExaminedReason reason);
  void ReportInfected(const std::string& chain, const MemberInfo& member,
                      std::uint16_t variant_length, bool mz,
                      std::vector<std::uint8_t> bytes, bool whole);
  void Note(const PathText& shown, const std::string& member,
            const std::string& member_short);
  // Counts against the whole file's limits; false once one is reached
  // (named once, on the file itself).
  bool SpendMember();
  bool SpendInflated(std::uint64_t bytes);
  bool SpendContainer();
  bool Over(NotExaminedReason reason);

  MemberEvents& events_;
  bool all_files_;
  ContainerLimits limits_;
  ArchiveLibrary& archives_;
  MemberChainNote* chains_;
  Spent spent_;
  // The file's path, then the path of each member opened as a container
  // on the way down to the container examined now.
  std::vector<MemberLink> links_;
  // The kind of each container on links_.
  std::vector<LevelKind> levels_;
  std::vector<FoundMember>* found_ = nullptr;
};

// The name of a chain as a path text; a chain too long for one keeps its
// start and its end around "...".
[[nodiscard]] PathText ChainText(const std::string& chain);

}  // namespace velk::containers
