// A reporter that passes every event on to another: the base of a
// reporter that watches the events on their way to the one that shows
// them, and overrides only those it watches.
#pragma once

#include <cstdint>

#include "core/console/reporter.h"

namespace velk {

// Holds a reference to another reporter and turns each event into the same call on it, with the
// arguments passed on unchanged. An override in a derived class replaces that call, so the event
// reaches the shown reporter only if the override passes it on itself, through shown_ or the base
// version. The object behind the reference is not owned and must outlive this one.
class ForwardingReporter : public Reporter {
 public:
  explicit ForwardingReporter(Reporter& shown) : shown_(shown) {}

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
  void BadPath(const PathText& root) override { shown_.BadPath(root); }
  void ScanBegins(const PathText& root, const ScanOptions& options) override {
    shown_.ScanBegins(root, options);
  }
  void Progress(const PathText& path) override { shown_.Progress(path); }
  void Detection(const PathText& path, const Verdict& verdict) override {
    shown_.Detection(path, verdict);
  }
  void NotExamined(const PathText& path, NotExaminedReason reason) override {
    shown_.NotExamined(path, reason);
  }
  void WalkStopped() override { shown_.WalkStopped(); }
  void ScanEnds(const ScanCounters& counters) override {
    shown_.ScanEnds(counters);
  }
  void OutOfHandles(const PathText& directory) override {
    shown_.OutOfHandles(directory);
  }
  void RunError(std::uint16_t code, FarPointer address) override {
    shown_.RunError(code, address);
  }
  void Interrupted() override { shown_.Interrupted(); }

 protected:
  // Neither public nor virtual, as in Reporter: outside code cannot delete through a pointer to
  // this class, so a derived object is destroyed as its own type.
  ~ForwardingReporter() = default;
  Reporter& shown_;
};

}  // namespace velk
