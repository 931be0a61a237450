// The command line as the main sequence takes it: read once, before the
// program starts, by the rule of its platform (the DOS rule below; the
// host's is its command_line module), and handed to the main sequence.
#pragma once

#include <cstddef>
#include <span>

#include "core/platform/entry_filter.h"
#include "core/platform/platform.h"
#include "core/platform/scan_options.h"
#include "core/platform/text.h"

namespace velk {

// A scan path as it was typed: its bytes, held by whoever read the
// command line. A list of any length costs no path capacity until the
// main sequence takes up each path in turn.
using TypedPath = std::span<const char>;

struct Invocation {
  bool usage = false;                // the usage screen, nothing scanned
  std::span<const TypedPath> paths;  // in order; none: the usage screen
  ScanOptions options;               // the switches
  // Entries the walks pass over and do not count (the host's --exclude);
  // a path of the command line itself is always scanned.
  const EntryFilter* exclude = nullptr;
};

// The DOS command line (the rule of the usage screen): no parameter, or
// "?" as the second character of parameter 1, asks for the usage screen;
// parameter 1 is the scan path; parameters 2 and 3 are switches known by
// their second character (r or k, d, a, in either case); the rest is not
// read. It holds the path, so it is neither copied nor moved.
class DosCommandLine {
 public:
  explicit DosCommandLine(const DosSystem& system);
  DosCommandLine(const DosCommandLine&) = delete;
  DosCommandLine& operator=(const DosCommandLine&) = delete;

  [[nodiscard]] Invocation AsInvocation() const;

 private:
  PathText path_;
  TypedPath typed_;
  ScanOptions options_;
  bool usage_ = false;
};

}  // namespace velk
