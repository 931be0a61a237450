// The look inside one container.
#include "host/containers/container_scanner.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/rules/candidate.h"
#include "core/rules/variants.h"
#include "host/containers/archive_reader.h"
#include "host/containers/container_sniff.h"
#include "host/containers/disk_image.h"
#include "host/containers/dos_formats.h"
#include "host/containers/dos_names.h"
#include "host/containers/fat_volume.h"
#include "host/containers/member_probe.h"
#include "host/containers/member_visitor.h"
#include "host/containers/partition_table.h"

namespace velk::containers {

namespace {

// Examine calls Meter after each read, so this is also the step in which the byte limits are
// noticed.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr const char* kLeftOut = "...";

NotExaminedReason ReasonOf(StreamStatus status) {
  switch (status) {
    case StreamStatus::kEncrypted:
      return NotExaminedReason::kEncrypted;
    case StreamStatus::kDamaged:
      return NotExaminedReason::kDamaged;
    // Examine asks only after ruling out kOk and kEnd, so what falls here is some other failure to
    // decode.
    default:
      return NotExaminedReason::kUndecodable;
  }
}

// The name a compressed file's content gets: the file's own name less the
// compression's extension ("GAME.EXE.GZ" -> "GAME.EXE").
std::string RawName(std::string_view name) {
  static constexpr const char* kExtensions[] = {".gz", ".z",   ".bz2",
                                                ".xz", ".zst", ".lz"};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  for (const char* ext : kExtensions) {
    const std::string_view e(ext);
    // The name must be longer than the extension, so a file called just ".gz" gets "data" and not
    // an empty name. The match is made in lower case but the cut on `name`, which keeps its own
    // case.
    if (lower.size() > e.size() && lower.ends_with(e)) {
      return std::string(name.substr(0, name.size() - e.size()));
    }
  }
  return "data";
}

// The first byte of a UTF-8 character at or after `at`.
std::size_t CharStart(const std::string& text, std::size_t at) {
  // Bytes of the form 10xxxxxx continue a character. If `at` falls on the second byte of a
  // two-byte character, the result is one further on, and ChainText's tail does not open with half
  // a character.
  while (at < text.size() &&
         (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    ++at;
  }
  return at;
}

}  // namespace

bool CanRewrite(const std::vector<LevelKind>& levels) {
  // A self-extracting ZIP is not rewritten: the program before it would
  // be lost.
  const auto is_zip = [](const LevelKind& level) {
    return level.zip && level.kind == ContainerKind::kArchive;
  };
  const auto is_fat = [](const LevelKind& level) {
    return level.kind == ContainerKind::kFatVolume ||
           level.kind == ContainerKind::kPartitioned;
  };
  // The order matters: a FAT image inside a ZIP qualifies, a ZIP inside a FAT image does not, nor
  // does anything three levels deep.
  if (levels.size() == 1) return is_zip(levels[0]) || is_fat(levels[0]);
  return levels.size() == 2 && is_zip(levels[0]) && is_fat(levels[1]);
}

PathText ChainText(const std::string& chain) {
  if (chain.size() <= PathText::kMaxBytes) {
    return PathText::FromBytes({chain.data(), chain.size()});
  }
  // Both ends are kept, as the front names the file and the end the member. Were kMaxBytes 103,
  // the front would get 50 bytes, the dots 3 and the tail up to 50. The tail is measured from what
  // `text` really holds, so the sum stays within the limit.
  const std::size_t keep = (PathText::kMaxBytes - 3) / 2;
  PathText text = PathText::FromBytes({chain.data(), keep});
  text.Append(kLeftOut);
  const std::size_t tail =
      CharStart(chain, chain.size() - (PathText::kMaxBytes - text.ByteSize()));
  text.AppendBytes({chain.data() + tail, chain.size() - tail});
  return text;
}

// One container's members as the scanner sees them, with its limits.
class ContainerVisit final : public MemberVisitor {
 public:
  // `chain` and the scanner's limits are held by reference and must outlive the visit; ScanKind
  // keeps the visit as a local for one container.
  ContainerVisit(ContainerScanner& scanner, const std::string& chain,
                 std::uint64_t stored, int depth)
      : scanner_(scanner),
        limits_(scanner.limits_),
        chain_(chain),
        stored_(stored),
        depth_(depth) {}

  Visit File(const MemberInfo& member, MemberStream& stream) override;

  Visit Other() override { return CountMember() ? Visit::kGoOn : Visit::kStop; }

  Visit Decoded(std::uint64_t bytes) override {
    return Meter(bytes) ? Visit::kGoOn : Visit::kStop;
  }

  void IsZip() override {
    // Marks the innermost open container. The reader has to call this before it hands over
    // members, because ReportInfected copies `levels_` and passes it to CanRewrite.
    if (!scanner_.levels_.empty()) scanner_.levels_.back().zip = true;
  }

  void Problem(const std::string& path, NotExaminedReason reason) override {
    // The short name is known only while File has this very member in hand. An empty `path` means
    // the container itself.
    const bool current = current_ != nullptr && current_->path == path;
    scanner_.Report(chain_, path, current ? current_->short_path : kNoName,
                    reason);
  }

  [[nodiscard]] bool Stopped() const { return stopped_; }

 private:
  std::string ChainOf(const std::string& path) const {
    return path.empty() ? chain_ : chain_ + "!" + path;
  }

  // A limit of this container ends its walk, named on it; one of the
  // whole file was named on the file already.
  bool Stop(NotExaminedReason reason) {
    // Reports at most once for each visit. It returns false so that CountMember and Meter can pass
    // the result straight on.
    if (!stopped_ && !scanner_.spent_.over) Problem("", reason);
    stopped_ = true;
    return false;
  }

  bool CountMember() {
    if (stopped_) return false;
    // The whole file's allowance is charged before the container's own. If it runs out, Over has
    // already named the file and Stop adds no second report.
    if (!scanner_.SpendMember()) return Stop(NotExaminedReason::kTooMany);
    if (++members_ > limits_.members) return Stop(NotExaminedReason::kTooMany);
    return true;
  }

  bool Meter(std::uint64_t bytes) {
    if (stopped_) return false;
    if (!scanner_.SpendInflated(bytes)) {
      return Stop(NotExaminedReason::kInflatesTooFar);
    }
    inflated_ += bytes;
    const bool too_many = inflated_ > limits_.inflated_bytes;
    // The ratio counts only past the floor. With the default limits, 1,000 stored bytes may give
    // 16 MiB, but one byte more stops the walk; 100,000 stored bytes stop it at 20,000,200.
    // Dividing `inflated_` avoids overflowing a product, and needs `inflate_ratio` to be other
    // than zero.
    const bool too_far = inflated_ > limits_.inflate_ratio_floor &&
                         inflated_ / limits_.inflate_ratio > stored_;
    if (too_many || too_far) return Stop(NotExaminedReason::kInflatesTooFar);
    return true;
  }

  // Whether a member whose first bytes are `held` is a container to open.
  bool IsNestedContainer(const std::vector<std::uint8_t>& held,
                         const MemberInfo& member, std::uint64_t size) {
    MemorySource head(held);
    if (Sniff(head, size) == ContainerKind::kNone) return false;
    // `depth_` is the level of the container being walked, so its member would be one deeper. With
    // a limit of 6, members of a level 6 container are still checked but not opened.
    if (depth_ + 1 > limits_.nesting_depth) {
      Problem(member.path, NotExaminedReason::kTooDeep);
      return false;
    }
    if (size > limits_.held_member_bytes) {
      Problem(member.path, NotExaminedReason::kTooLarge);
      return false;
    }
    // Charged last, so containers turned away above cost nothing. A false here needs no report, as
    // Over has made it.
    return scanner_.SpendContainer();
  }

  Visit Examine(const MemberInfo& member, MemberStream& stream);

  inline static const std::string kNoName;
  ContainerScanner& scanner_;
  const ContainerLimits& limits_;
  const std::string& chain_;
  const MemberInfo* current_ = nullptr;  // the member being examined
  std::uint64_t stored_;
  int depth_;
  std::size_t members_ = 0;
  std::uint64_t inflated_ = 0;
  bool stopped_ = false;
  // One buffer serves all members of the container, so its contents last only until the next read.
  std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(kReadChunk);
};

// Reads a member no further than its check and a possible nested
// container need: the probe's bytes if it is a candidate, all of it (up
// to the limit) if its start shows a container.
Visit ContainerVisit::File(const MemberInfo& member, MemberStream& stream) {
  current_ = &member;
  const Visit visit = Examine(member, stream);
  // The pointer refers to the caller's object, so it is dropped as soon as the member is done; a
  // later Problem must not look at it.
  current_ = nullptr;
  return visit;
}

Visit ContainerVisit::Examine(const MemberInfo& member, MemberStream& stream) {
  if (!CountMember()) return Visit::kStop;
  const std::string chain = ChainOf(member.path);
  const std::string_view base = BaseName(member.path);
  const ShortText name = ShortText::FromBytes({base.data(), base.size()});
  // The name test alone, then the size's, once the size is known.
  // A member whose name could not be read is checked by its size alone.
  const bool name_candidate = IsCandidate(
      name, kSmallestCandidate, scanner_.all_files_ || !member.name_known);
  bool size_pending = !member.size_known;
  bool candidate =
      name_candidate && (size_pending || (member.size >= kSmallestCandidate &&
                                          member.size <= kLargestCandidate));
  MemberProbe probe(member.size_known ? member.size : UINT64_MAX);
  // A change may be asked of an infected member: its whole bytes then.
  bool keep_whole = candidate && scanner_.found_ != nullptr;
  std::vector<std::uint8_t> whole;
  // `hold` means the bytes are being collected in case the member is a container. It starts true
  // when the size is unknown and is settled once enough bytes are there to sniff.
  bool hold = size_pending || member.size >= kSmallestContainer;
  bool sniffed = false;
  std::vector<std::uint8_t> held;
  std::uint64_t seen = 0;
  StreamStatus status = StreamStatus::kOk;
  const std::uint64_t sniff_size = member.size_known ? member.size : UINT64_MAX;

  // Reading goes on while the probe wants bytes, the whole member is to be kept, a possible
  // container is being held, or an unknown size may still fit a candidate. When none applies the
  // loop ends with kOk, and the member was simply not needed further.
  while ((candidate && (!probe.Done() || keep_whole)) || hold ||
         (size_pending && seen <= kLargestCandidate)) {
    std::size_t got = 0;
    status = stream.Read(chunk_, got);
    // The end and a failure both leave here, before `got` is counted; `status` tells them apart
    // below.
    if (status != StreamStatus::kOk) break;
    seen += got;
    if (!Meter(got)) return Visit::kStop;
    const auto bytes = std::span(chunk_).first(got);
    if (candidate) probe.Feed(bytes);
    if (keep_whole) {
      if (whole.size() + got > kLargestCandidate) {
        keep_whole = false;
        // Swapping with an empty vector gives the memory back, which clear() would not. The probe
        // still gets its bytes, but ReportInfected is told the member is not whole.
        std::vector<std::uint8_t>().swap(whole);
      } else {
        whole.insert(whole.end(), bytes.begin(), bytes.end());
      }
    }
    if (!hold) continue;
    // Tested before the insert, so `held` never grows past the limit.
    if (held.size() + got > limits_.held_member_bytes) {
      Problem(member.path, NotExaminedReason::kTooLarge);
      hold = false;
      std::vector<std::uint8_t>().swap(held);
      continue;
    }
    held.insert(held.end(), bytes.begin(), bytes.end());
    if (!sniffed && held.size() >= kSniffBytes) {
      sniffed = true;
      hold = IsNestedContainer(held, member, sniff_size);
      if (!hold) {
        std::vector<std::uint8_t>().swap(held);
      } else if (member.size_known) {
        // IsNestedContainer has already held this size against the limit, so a false size in a
        // header cannot ask for more than that. Reserving avoids having an old and a new block
        // side by side as the vector grows.
        held.reserve(static_cast<std::size_t>(member.size));  // one copy
      }
    }
  }
  const bool ended = status == StreamStatus::kEnd;
  const std::uint64_t size = member.size_known ? member.size : seen;
  scanner_.events_.Member(static_cast<std::int64_t>(size));
  // A damaged member is reported but not dropped: if the probe was done before the damage, its
  // verdict still counts below.
  if (status != StreamStatus::kOk && !ended) {
    Problem(member.path, ReasonOf(status));
  }
  if (candidate) {
    if (ended) probe.End();
    if (size_pending) {
      // With the size unknown, the size test put off above is made now, on the bytes counted. It
      // needs the end to have been reached, or `seen` would be only a lower bound.
      candidate =
          ended && seen >= kSmallestCandidate && seen <= kLargestCandidate;
    }
    const Verdict verdict = probe.Result();
    if (candidate && (probe.Done() || ended) && verdict.Infected()) {
      scanner_.ReportInfected(chain_, member, verdict.VariantLength,
                              probe.MzHeader(), std::move(whole),
                              keep_whole && ended);
    }
  }
  // A member shorter than kSniffBytes never got to the test in the loop; it is sniffed here with
  // its true size.
  if (hold && ended && !sniffed) hold = IsNestedContainer(held, member, seen);
  if (hold && ended) {
    MemorySource inner(held);
    // The link stays on the stack just while the nested container is scanned, so everything
    // reported inside gets the full path from the file down. `held` must live as long, as `inner`
    // only views it.
    scanner_.links_.push_back({member.path, member.short_path});
    scanner_.ScanContainer(inner, chain, base, depth_ + 1);
    scanner_.links_.pop_back();
  }
  return Visit::kGoOn;
}

void ContainerScanner::Scan(ByteSource& source, const std::string& chain,
                            std::string_view name, int depth) {
  // The allowances are for one file with all it contains, so they are reset here and not in
  // ScanContainer, which calls itself through Examine. The first link is the file, and Over relies
  // on its being there.
  spent_ = {};
  links_.assign(1, MemberLink{chain, {}});
  levels_.clear();
  ScanContainer(source, chain, name, depth);
}

void ContainerScanner::Note(const PathText& shown, const std::string& member,
                            const std::string& member_short) {
  if (chains_ == nullptr) return;
  // Works on a copy, as `links_` is still in use by the walk. An empty `member` stands for the
  // container itself, whose link is already last.
  std::vector<MemberLink> links = links_;
  if (!member.empty()) links.push_back({member, member_short});
  chains_->Set(shown, std::move(links));
}

void ContainerScanner::Report(const std::string& chain,
                              const std::string& member,
                              const std::string& member_short,
                              NotExaminedReason reason) {
  const PathText shown =
      ChainText(member.empty() ? chain : chain + "!" + member);
  Note(shown, member, member_short);
  events_.NotExamined(shown, reason);
}

void ContainerScanner::ReportInfected(const std::string& chain,
                                      const MemberInfo& member,
                                      std::uint16_t variant_length, bool mz,
                                      std::vector<std::uint8_t> bytes,
                                      bool whole) {
  const PathText shown = ChainText(chain + "!" + member.path);
  Note(shown, member.path, member.short_path);
  if (found_ != nullptr) {
    FoundMember found;
    found.links = links_;
    // Adding the member makes the links one more than the levels, which
    // ContainerRewrite::PlanMember requires: a member directly in a file has 2 links and 1 level.
    found.links.push_back({member.path, member.short_path});
    found.levels = levels_;
    found.bytes = std::move(bytes);
    found.whole = whole;
    found.variant_length = variant_length;
    found_->push_back(std::move(found));
  }
  Verdict verdict{Outcome::kFound, variant_length};
  // What -r could do to it, as for a file.
  verdict.repairable =
      mz && IsRemovableVariant(variant_length) && CanRewrite(levels_);
  events_.Infected(shown, verdict);
}

bool ContainerScanner::Over(NotExaminedReason reason) {
  if (spent_.over) return false;
  // Once set, each later Spend call fails, so the visits of all enclosing containers stop as well.
  // The report names the outermost file, not the container in which the allowance ran out, and is
  // made once.
  spent_.over = true;
  const PathText shown = ChainText(links_.front().path);
  if (chains_ != nullptr) chains_->Set(shown, {links_.front()});
  events_.NotExamined(shown, reason);
  return false;
}

bool ContainerScanner::SpendMember() {
  if (spent_.over) return false;
  if (++spent_.members > limits_.total_members) {
    return Over(NotExaminedReason::kTooMany);
  }
  return true;
}

bool ContainerScanner::SpendInflated(std::uint64_t bytes) {
  if (spent_.over) return false;
  spent_.inflated += bytes;
  if (spent_.inflated > limits_.total_inflated_bytes) {
    return Over(NotExaminedReason::kInflatesTooFar);
  }
  return true;
}

bool ContainerScanner::SpendContainer() {
  if (spent_.over) return false;
  if (++spent_.containers > limits_.nested_containers) {
    return Over(NotExaminedReason::kTooMany);
  }
  return true;
}

void ContainerScanner::ScanContainer(ByteSource& source,
                                     const std::string& chain,
                                     std::string_view name, int depth) {
  const ContainerKind kind = Sniff(source, source.Size());
  // Pushed with the ZIP mark unset, as the kind alone does not tell; IsZip sets it on the last
  // level while the reader runs. The pop must match, or later members would get the wrong levels.
  levels_.push_back({kind, false});
  ScanKind(kind, source, chain, name, depth);
  levels_.pop_back();
}

void ContainerScanner::ScanKind(ContainerKind kind, ByteSource& source,
                                const std::string& chain, std::string_view name,
                                int depth) {
  // Each container gets a fresh visit with its own counts, and its own size as the base of the
  // inflate ratio. Only `spent_` carries over from one to the next.
  ContainerVisit visit(*this, chain, source.Size(), depth);
  switch (kind) {
    case ContainerKind::kNone:
      return;
    case ContainerKind::kArj:
    case ContainerKind::kArc:
    case ContainerKind::kZoo:
    case ContainerKind::kMsCompress:
    case ContainerKind::kFloppy:
    case ContainerKind::kSqueezed:
    case ContainerKind::kUnreadDos:
      ReadDosFormat(kind, source, name, limits_, visit);
      return;
    case ContainerKind::kMaybeSfx:
      // True ends the matter here; otherwise the program is tried by the archive library, like any
      // other archive.
      if (ReadDosFormat(kind, source, name, limits_, visit)) return;
      [[fallthrough]];
    case ContainerKind::kArchive:
    case ContainerKind::kCompressed:
      if (const ArchiveApi* api = archives_.Api()) {
        (void)ReadArchive(*api, source, kind, RawName(name), visit);
      } else {
        // Without the reader a program with bytes past its image may
        // still be an archive: unread, it is not passed as clean.
        visit.Problem("", NotExaminedReason::kNoLibrary);
      }
      return;
    case ContainerKind::kFatVolume:
      if (const auto geometry = ReadFatGeometry(source)) {
        WalkFatVolume(source, *geometry, "", visit);
      }
      return;
    case ContainerKind::kDiskImage: {
      const OpenedDisk opened = OpenDiskImage(source);
      if (!opened.disk) {
        visit.Problem("", opened.reason);
      } else if (!ScanDisk(*opened.disk, visit)) {
        // A disk of neither a FAT volume nor a partition table.
        visit.Problem("", NotExaminedReason::kNoReader);
      }
      return;
    }
    case ContainerKind::kPartitioned:
      (void)ScanDisk(source, visit);
      return;
  }
}

// The FAT volume of `disk`, or each of its partitions; false when it
// holds neither.
bool ContainerScanner::ScanDisk(ByteSource& disk, ContainerVisit& visit) {
  // The volume is tried first: a FAT boot sector ends in the same 0x55 0xAA mark as a partition
  // table, so that mark alone does not tell them apart.
  if (const auto geometry = ReadFatGeometry(disk)) {
    WalkFatVolume(disk, *geometry, "", visit);
    return true;
  }
  const PartitionTable table = ReadPartitionTable(disk);
  if (!table.found) return false;
  for (const Partition& p : table.partitions) {
    // True, although partitions remain: the disk was recognised, and false would make ScanKind
    // report kNoReader.
    if (visit.Stopped()) return true;
    const std::string prefix = "PART" + std::to_string(p.number);
    // The slice lets the FAT reader count from 0 within the partition, and is cut at the end of
    // the disk. If `p.length` is 1000 but 600 bytes remain, Size() gives 600, which shows below
    // that the image was cut off.
    SliceSource slice(disk, p.offset, p.length);
    const auto geometry = ReadFatGeometry(slice);
    if (!geometry) {
      // Cut off by the image's end, or a file system no reader here has.
      visit.Problem(prefix, slice.Size() < p.length || slice.Size() == 0
                                ? NotExaminedReason::kDamaged
                                : NotExaminedReason::kNoReader);
      continue;
    }
    // The prefix keeps equal paths on different partitions apart, as in "PART1/GAME.EXE" and
    // "PART2/GAME.EXE".
    WalkFatVolume(slice, *geometry, prefix + "/", visit);
  }
  // Damage to the table is named on the container after the partitions that could be read were
  // walked, so it does not keep them from being examined.
  if (table.damaged && !visit.Stopped()) {
    visit.Problem("", NotExaminedReason::kDamaged);
  }
  return true;
}

}  // namespace velk::containers
