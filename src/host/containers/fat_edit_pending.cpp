// Until the FAT editor is in the build, a change inside a FAT volume is
// refused as a damaged structure: the member is reported as not changed.
// Weak, so that the editor's own definition takes its place.
#include "host/containers/member_change.h"

namespace velk::containers {

[[gnu::weak]] EditResult EditFatMember(WritableSource&, std::string_view,
                                       const MemberChange&) {
  return EditResult::kDamaged;
}

}  // namespace velk::containers
