// What the container tests share: containers of samples made through the
// sample builder's writers, and a recorder of what the scanner reports.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/container_examiner.h"
#include "host/containers/archive_library.h"
#include "host/containers/container_limits.h"
#include "sample_containers.h"

namespace velk::testing {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a container of `format` holding `entries` (NAME=KIND as
// velkscan-samples takes them, or bytes of their own).
[[nodiscard]] Bytes MakeContainer(
    samples::ContainerFormat format,
    const std::vector<samples::ContainerEntry>& entries);
// A member built from a sample kind ("velkor-438", "clean-mz").
[[nodiscard]] samples::ContainerEntry Sample(const std::string& name,
                                             const std::string& kind,
                                             std::size_t size = 2000);

struct Found {
  std::string chain;
  std::uint16_t variant = 0;
  bool operator==(const Found&) const = default;
};
struct Problem {
  std::string chain;
  NotExaminedReason reason{};
  bool operator==(const Problem&) const = default;
};

inline void PrintTo(const Found& f, std::ostream* os) {
  *os << f.chain << " Velkor." << f.variant;
}
inline void PrintTo(const Problem& p, std::ostream* os) {
  *os << p.chain << ": reason " << static_cast<int>(p.reason);
}

class EventRecorder final : public MemberEvents {
 public:
  void Member(std::int64_t size) override {
    ++members;
    bytes += size;
  }
  void Infected(const PathText& chain, const Verdict& verdict) override {
    found.push_back(
        {std::string(chain.Data(), chain.ByteSize()), verdict.VariantLength});
  }
  void NotExamined(const PathText& chain, NotExaminedReason reason) override {
    problems.push_back({std::string(chain.Data(), chain.ByteSize()), reason});
  }

  std::int64_t members = 0;
  std::int64_t bytes = 0;
  std::vector<Found> found;
  std::vector<Problem> problems;
};

// Scans `bytes` as a container named "C" (its file name `name`), its
// archives read through `archives`.
[[nodiscard]] EventRecorder ScanBytes(
    const Bytes& bytes, const std::string& name = "C",
    const containers::ContainerLimits& limits = {}, bool all_files = false,
    containers::ArchiveLibrary& archives = containers::SharedArchiveLibrary());

}  // namespace velk::testing
