// What a run did not do, said on standard error beside what the reporter
// shows: why a scan path could not be entered, and how many archives and
// disk images were met and not opened. Every event is passed on unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/console/reporter.h"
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

class RunNotes final : public Reporter {
 public:
  // `archives_opened`: --archives was given, and containers are looked
  // into rather than counted.
  RunNotes(Reporter& shown, LineSink& diagnostics, bool archives_opened)
      : shown_(shown),
        diagnostics_(diagnostics),
        archives_opened_(archives_opened) {}

  // The closing line of the containers met and not opened, once the
  // statistics (or the record stream's end) are out; nothing when the
  // walk did not end with statistics or met none.
  void Close();

  void Banner() override { shown_.Banner(); }
  void Usage() override { shown_.Usage(); }
  void ProcessorTooOld() override { shown_.ProcessorTooOld(); }
  void DosTooOld() override { shown_.DosTooOld(); }
  void ResidentVariant(std::uint16_t variant_length) override {
    shown_.ResidentVariant(variant_length);
  }
  void GenericTestBegins() override { shown_.GenericTestBegins(); }
  void GenericTestResult(const ShortText& result) override {
    shown_.GenericTestResult(result);
  }
  void MemoryCheckPassed(const PathText& typed_root) override {
    shown_.MemoryCheckPassed(typed_root);
  }
  void BadPath(const PathText& root) override;
  void ScanBegins(const PathText& root, const ScanOptions& options) override {
    shown_.ScanBegins(root, options);
  }
  void Progress(const PathText& path) override;
  void Detection(const PathText& path, const Verdict& verdict) override {
    shown_.Detection(path, verdict);
  }
  void NotExamined(const PathText& path, NotExaminedReason reason) override {
    shown_.NotExamined(path, reason);
  }
  void WalkStopped() override { shown_.WalkStopped(); }
  void ScanEnds(const ScanCounters& counters) override;
  void OutOfHandles(const PathText& directory) override {
    shown_.OutOfHandles(directory);
  }
  void RunError(std::uint16_t code, FarPointer address) override {
    shown_.RunError(code, address);
  }
  void Interrupted() override { shown_.Interrupted(); }

 private:
  Reporter& shown_;
  LineSink& diagnostics_;
  bool archives_opened_;
  std::int64_t not_opened_ = 0;
  bool ended_ = false;  // the statistics were shown
};

}  // namespace velk::posix
