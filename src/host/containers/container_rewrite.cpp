// What -r and -d make of the infected members of one file of the tree.
#include "host/containers/container_rewrite.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/rules/candidate.h"
#include "host/containers/writable_source.h"
#include "host/containers/zip_rewrite.h"

namespace velk::containers {
namespace {

bool IsFat(ContainerKind kind) {
  return kind == ContainerKind::kFatVolume ||
         kind == ContainerKind::kPartitioned;
}

// Wider than CanRewrite in the scanner: kMaybeSfx counts here too, so such a file gets as far as
// the ZipEditor, and the step it answers with becomes the member's note.
bool IsZip(const LevelKind& level) {
  return level.zip && (level.kind == ContainerKind::kArchive ||
                       level.kind == ContainerKind::kMaybeSfx);
}

// What stood in the way of a change to a member inside a FAT volume.
MemberNote NoteOf(EditResult result) {
  switch (result) {
    case EditResult::kDone:
      return MemberNote::kNone;
    case EditResult::kNotFound:
    // Either way the image no longer holds what the scan saw, so both get the same note.
    case EditResult::kChanged:
      return MemberNote::kChanged;
    case EditResult::kDamaged:
      return MemberNote::kRefused;
    case EditResult::kIoFailed:
      return MemberNote::kWriteFailed;
  }
  return MemberNote::kWriteFailed;
}

MemberNote NoteOf(ZipStep step) {
  switch (step) {
    case ZipStep::kDone:
      return MemberNote::kNone;
    case ZipStep::kNotFound:
    case ZipStep::kChanged:
      return MemberNote::kChanged;
    case ZipStep::kEncrypted:
      return MemberNote::kEncrypted;
    case ZipStep::kRefused:
      return MemberNote::kRefused;
    case ZipStep::kPrefixNotKept:
      return MemberNote::kPrefixNotKept;
    case ZipStep::kWriteFailed:
      return MemberNote::kWriteFailed;
  }
  return MemberNote::kWriteFailed;
}

}  // namespace

ContainerRewrite::ContainerRewrite(const std::vector<FoundMember>& found,
                                   MemberChangeAsked asked,
                                   const ContainerLimits& limits)
    : found_(found), asked_(asked), limits_(limits), plans_(found.size()) {
  // `plans_` runs parallel to `found_` and is never resized, so index i means the same member in
  // both and pointers to plans stay valid. PlanMember must run before ChangeOf, which takes over
  // the repaired bytes from the plan.
  for (std::size_t i = 0; i < found_.size(); ++i) {
    Plan& plan = plans_[i];
    PlanMember(found_[i], plan);
    plan.made = ChangeOf(found_[i], plan);
    if (!plan.change) continue;
    // A kFatInZip change also gives kZip, because the file to be replaced is the outer archive;
    // RewriteZip then passes the image on to EditImage.
    kind_ =
        plan.route == Route::kFatMember ? RewriteKind::kFat : RewriteKind::kZip;
  }
}

void ContainerRewrite::PlanMember(const FoundMember& member, Plan& plan) const {
  if (!asked_.Any()) return;
  const auto& levels = member.levels;
  if (levels.size() == 1 && IsZip(levels[0])) {
    plan.route = Route::kZipMember;
  } else if (levels.size() == 1 && IsFat(levels[0].kind)) {
    plan.route = Route::kFatMember;
  } else if (levels.size() == 2 && IsZip(levels[0]) && IsFat(levels[1].kind)) {
    plan.route = Route::kFatInZip;
  }
  // The links are the file itself, then one step for each level, the last being the member. A
  // member of an image in a ZIP has 2 levels and 3 links: file, image, member. RewriteZip reads
  // links[1] and EditImage links[2] on the strength of this test.
  if (plan.route == Route::kNone || member.links.size() != levels.size() + 1) {
    plan.route = Route::kNone;
    plan.unchanged = true;
    plan.note = MemberNote::kNotRewritten;
    return;
  }
  if (!member.whole) {
    // Its bytes as checked are not all known: nothing can be compared.
    plan.note = MemberNote::kRefused;
    return;
  }
  if (asked_.repair) {
    MemberRepair repair = RepairMemberBytes(member.bytes);
    plan.repair = repair.result;
    plan.repaired = std::move(repair.bytes);
  }
  // An erase is a change whatever the repair gave. Without it, only a successful repair leaves
  // bytes worth writing.
  plan.change = asked_.erase || plan.repair == MemberRepairResult::kRepaired;
}

MemberChange ContainerRewrite::ChangeOf(const FoundMember& member,
                                        const Plan& plan) const {
  MemberChange change;
  change.kind =
      asked_.erase ? MemberChangeKind::kErase : MemberChangeKind::kRepair;
  change.checked = member.bytes;
  change.repaired = plan.repaired;
  return change;
}

// Touches just the plans that had a change to make; the others keep the note PlanMember gave them.
// Since `unchanged` follows `before_any`, VerdictOf reports kInContainer when nothing was tried
// and a failure otherwise.
void ContainerRewrite::Refuse(MemberNote note, bool before_any) {
  for (Plan& plan : plans_) {
    if (!plan.change) continue;
    plan.done = false;
    plan.note = note;
    plan.unchanged = before_any;
  }
  kind_ = RewriteKind::kNothing;
}

bool ContainerRewrite::RewriteZip(std::span<const std::uint8_t> archive,
                                  std::vector<std::uint8_t>& out) {
  ZipEditor zip;
  if (const ZipStep opened = zip.Open(archive); opened != ZipStep::kDone) {
    Refuse(NoteOf(opened), true);
    return false;
  }
  bool any = false;
  std::set<std::string> images;
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    Plan& plan = plans_[i];
    if (!plan.change) continue;
    const FoundMember& member = found_[i];
    if (plan.route == Route::kFatInZip) {
      // Images are gathered first so that each is read and stored once. Three infected members of
      // one image make one entry here and one EditImage call.
      images.insert(member.links[1].path);
      continue;
    }
    const std::optional<std::uint64_t> index =
        zip.Find(member.links.back().path);
    if (!index) {
      plan.note = MemberNote::kChanged;
      continue;
    }
    std::vector<std::uint8_t> now;
    ZipStep step = zip.Read(*index, kLargestCandidate + 1, now);
    // The member is read again and compared with the bytes that were checked. If they differ, the
    // repaired bytes were made from something else, so the member is left alone as kChanged.
    if (step == ZipStep::kDone && now != member.bytes) step = ZipStep::kChanged;
    if (step == ZipStep::kDone) {
      // When both repair and erase are asked, the erase wins, as it does in ChangeOf.
      step = asked_.erase ? zip.Erase(*index)
                          : zip.Replace(*index, plan.repaired, true);
    }
    plan.note = NoteOf(step);
    plan.done = step == ZipStep::kDone;
    any = any || plan.done;
  }
  for (const std::string& image : images) EditImage(zip, image, any);
  if (!any) return false;
  if (const ZipStep finished = zip.Finish(out); finished != ZipStep::kDone) {
    // Without a finished archive no change exists anywhere, so plans already marked done are taken
    // back too.
    Refuse(NoteOf(finished), false);
    return false;
  }
  return true;
}

// The FAT image `image_path` of the archive, held in memory, with the
// changes to its members made, stored anew.
void ContainerRewrite::EditImage(ZipEditor& zip, const std::string& image_path,
                                 bool& any) {
  std::vector<Plan*> inside;
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    if (plans_[i].change && plans_[i].route == Route::kFatInZip &&
        found_[i].links[1].path == image_path) {
      inside.push_back(&plans_[i]);
    }
  }
  // Used where the image as a whole fails: members already edited in the copy lose their `done`
  // mark, as the copy never gets into the archive.
  const auto fail_all = [&](MemberNote note) {
    for (Plan* plan : inside) {
      plan->done = false;
      plan->note = note;
    }
  };
  const std::optional<std::uint64_t> index = zip.Find(image_path);
  if (!index) return fail_all(MemberNote::kChanged);
  std::vector<std::uint8_t> image;
  if (const ZipStep read = zip.Read(*index, limits_.held_member_bytes, image);
      read != ZipStep::kDone) {
    return fail_all(NoteOf(read));
  }
  // The edits have to land in `image` itself, since that is what Replace stores below.
  MemoryWritable copy(image);
  bool changed = false;
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    Plan& plan = plans_[i];
    if (std::find(inside.begin(), inside.end(), &plan) == inside.end()) {
      continue;
    }
    const EditResult edited =
        EditFatMember(copy, found_[i].links[2].path, plan.made);
    // A failed write may have left the copy half changed: none of it goes.
    if (edited == EditResult::kIoFailed) {
      return fail_all(MemberNote::kWriteFailed);
    }
    plan.note = NoteOf(edited);
    plan.done = edited == EditResult::kDone;
    changed = changed || plan.done;
  }
  // With no edit made the image is not stored anew, and `any` keeps what the direct members of the
  // archive gave it. Each plan already has its own note.
  if (!changed) return;
  if (const ZipStep stored = zip.Replace(*index, image, false);
      stored != ZipStep::kDone) {
    return fail_all(NoteOf(stored));
  }
  any = true;
}

bool ContainerRewrite::EditFat(WritableSource& copy) {
  bool any = false;
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    Plan& plan = plans_[i];
    if (!plan.change || plan.route != Route::kFatMember) continue;
    const EditResult edited =
        EditFatMember(copy, found_[i].links.back().path, plan.made);
    // A failed write may leave the copy half changed, so every planned change is refused, the
    // earlier successes included. Other failures concern one member, and the loop goes on.
    if (edited == EditResult::kIoFailed) {
      Refuse(MemberNote::kWriteFailed, false);
      return false;
    }
    plan.note = NoteOf(edited);
    plan.done = edited == EditResult::kDone;
    any = any || plan.done;
  }
  return any;
}

std::vector<Verdict> ContainerRewrite::Verdicts(bool committed,
                                                MemberNote failure) const {
  std::vector<Verdict> verdicts;
  verdicts.reserve(plans_.size());
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    verdicts.push_back(VerdictOf(found_[i], plans_[i], committed, failure));
  }
  return verdicts;
}

Verdict ContainerRewrite::VerdictOf(const FoundMember& member, const Plan& plan,
                                    bool committed, MemberNote failure) const {
  Verdict v{Outcome::kFound, member.variant_length};
  if (!asked_.Any()) return v;
  if (plan.unchanged) {
    v.outcome = Outcome::kInContainer;
    v.note = plan.note;
    return v;
  }
  // An edit counts only once the new container has taken the old one's place; `plan.done` alone
  // speaks of the copy.
  const bool done = plan.done && committed;
  if (asked_.repair) {
    switch (plan.repair) {
      case MemberRepairResult::kUnknownVariant:
        v.outcome = Outcome::kUnknownVariant;
        break;
      case MemberRepairResult::kRepaired:
        v.outcome = done ? Outcome::kRemoved : Outcome::kRepairFailed;
        break;
      case MemberRepairResult::kFailed:
      // The scan found this member infected, so a repair that finds nothing to remove is reported
      // as failed, not as a success.
      case MemberRepairResult::kClean:
        v.outcome = Outcome::kRepairFailed;
        break;
    }
  }
  if (asked_.erase) v.erasure = done ? Erasure::kErased : Erasure::kFailed;
  if (!done && plan.change) {
    // The member's own note comes first, then the caller's `failure`, then kWriteFailed, so a
    // change that was planned but not done always carries a reason.
    v.note = plan.note != MemberNote::kNone ? plan.note : failure;
    if (v.note == MemberNote::kNone) v.note = MemberNote::kWriteFailed;
  } else if (!plan.change && plan.note != MemberNote::kNone) {
    v.note = plan.note;
  }
  return v;
}

}  // namespace velk::containers
