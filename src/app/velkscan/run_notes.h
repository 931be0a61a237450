// What a run did not do, said on standard error beside what the reporter
// shows: why a scan path could not be entered, and how many archives and
// disk images were met and not opened. Every event is passed on unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/console/forwarding_reporter.h"
#include "core/platform/platform.h"

namespace velk::posix {

// Whether the last name of `path` has an extension of a common archive or
// disk image (.ZIP .ARJ .LZH .ARC .ZOO .IMG .IMA .DSK .ISO .7Z .RAR .CAB
// .TAR .GZ, in any case).
[[nodiscard]] bool HasContainerExtension(std::string_view path);

// Why the scan path `path` (as typed, relative to the current directory)
// cannot be entered, as the host sees it now: "no such directory", "not a
// directory", "permission denied", ...
[[nodiscard]] const char* UnenterableReason(std::string_view path);

class RunNotes final : public ForwardingReporter {
 public:
  // `archives_opened`: --archives was given, and containers are looked
  // into rather than counted.
  RunNotes(Reporter& shown, LineSink& diagnostics, bool archives_opened)
      : ForwardingReporter(shown),
        diagnostics_(diagnostics),
        archives_opened_(archives_opened) {}

  // The closing line of the containers met and not opened, once the
  // statistics (or the record stream's end) are out; nothing when the
  // walk did not end with statistics or met none.
  void Close();

  void BadPath(const PathText& root) override;
  void Progress(const PathText& path) override;
  void ScanEnds(const ScanCounters& counters) override;

 private:
  LineSink& diagnostics_;
  bool archives_opened_;
  std::int64_t not_opened_ = 0;
  bool ended_ = false;  // the statistics were shown
};

}  // namespace velk::posix
