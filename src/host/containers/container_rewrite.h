// What -r and -d make of the infected members of one file of the tree:
// which can be changed (members of a ZIP archive, of a FAT image, raw or
// partitioned, and of a FAT image inside a ZIP archive), the change for
// each (the repaired bytes, or the erase), the changes made on a copy of
// the container, and the verdict of each member once the copy is in the
// container's place, or is not.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/platform/container_examiner.h"
#include "core/platform/verdict.h"
#include "host/containers/container_limits.h"
#include "host/containers/container_scanner.h"
#include "host/containers/member_change.h"
#include "host/containers/member_repair.h"

namespace velk::containers {

// A container past this size is not rewritten (it is held in memory, or
// copied whole, for the rewrite).
inline constexpr std::uint64_t kMaxRewrittenBytes = 1ull << 30;

enum class RewriteKind : std::uint8_t {
  kNothing,  // no change to make
  kZip,      // the file is a ZIP archive, held in memory
  kFat,      // the file is a FAT image, changed on a copy
};

class ContainerRewrite {
 public:
  ContainerRewrite(const std::vector<FoundMember>& found,
                   MemberChangeAsked asked, const ContainerLimits& limits = {});

  // How the file is to be rewritten, once the changes are known.
  [[nodiscard]] RewriteKind Kind() const { return kind_; }
  // The whole file's changes are not made, for `note`: the members that
  // were to be changed get " nothing changed!" (`before_any`: nothing was
  // tried yet) or their failure.
  void Refuse(MemberNote note, bool before_any);
  // kZip: the new archive from the old one.
  [[nodiscard]] bool RewriteZip(std::span<const std::uint8_t> archive,
                                std::vector<std::uint8_t>& out);
  // kFat: the changes made on `copy`, a copy of the image; true when at
  // least one was made.
  [[nodiscard]] bool EditFat(WritableSource& copy);
  // The verdict of each found member, in order; `committed`: the new
  // container is in the old one's place.
  [[nodiscard]] std::vector<Verdict> Verdicts(bool committed,
                                              MemberNote failure) const;

 private:
  enum class Route : std::uint8_t { kNone, kZipMember, kFatInZip, kFatMember };
  struct Plan {
    Route route = Route::kNone;
    MemberRepairResult repair = MemberRepairResult::kFailed;
    bool change = false;  // a change is to be made
    MemberChange made{};
    std::vector<std::uint8_t> repaired;
    bool done = false;  // the change is in the new container
    MemberNote note = MemberNote::kNone;
    bool unchanged = false;  // " nothing changed!": never tried
  };

  void PlanMember(const FoundMember& member, Plan& plan) const;
  [[nodiscard]] MemberChange ChangeOf(const FoundMember& member,
                                      const Plan& plan) const;
  [[nodiscard]] Verdict VerdictOf(const FoundMember& member, const Plan& plan,
                                  bool committed, MemberNote failure) const;
  void EditImage(class ZipEditor& zip, const std::string& image_path,
                 bool& any);

  const std::vector<FoundMember>& found_;
  MemberChangeAsked asked_;
  ContainerLimits limits_;
  std::vector<Plan> plans_;
  RewriteKind kind_ = RewriteKind::kNothing;
};

}  // namespace velk::containers
