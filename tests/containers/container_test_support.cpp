// Containers of samples for the tests.
#include "containers/container_test_support.h"

#include <gtest/gtest.h>

#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "sample_builder.h"
#include "support/temp_dir.h"

namespace velk::testing {

// The container goes through a file in a temporary directory, which lasts until its bytes have
// been read back. A writer error is recorded as a non-fatal failure and gives empty bytes, so the
// calling test runs on.
Bytes MakeContainer(samples::ContainerFormat format,
                    const std::vector<samples::ContainerEntry>& entries) {
  TempDir dir;
  const std::string path = dir / "container";
  std::string error;
  if (!samples::WriteContainer(format, entries, path, error)) {
    ADD_FAILURE() << error;
    return {};
  }
  return ReadFileBytes(path);
}

samples::ContainerEntry Sample(const std::string& name, const std::string& kind,
                               std::size_t size) {
  const auto wanted = samples::ParseKind(kind, size);
  // An unknown kind fails the test here but still yields a member of that name, with no bytes.
  if (!wanted) ADD_FAILURE() << "no sample kind " << kind;
  return {name, wanted ? samples::Build(*wanted) : Bytes{}};
}

EventRecorder ScanBytes(const Bytes& bytes, const std::string& name,
                        const containers::ContainerLimits& limits,
                        bool all_files, containers::ArchiveLibrary& archives) {
  EventRecorder recorder;
  containers::MemorySource source(bytes);
  containers::ContainerScanner scanner(recorder, all_files, limits, archives);
  // "C" begins the reported chains, as in "C!INF.COM"; `name` is passed separately.
  scanner.Scan(source, "C", name, 1);
  return recorder;
}

}  // namespace velk::testing
