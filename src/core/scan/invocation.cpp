// The DOS command line read by the second-character rule.
#include "core/scan/invocation.h"

namespace velk {
namespace {

// The upper-cased second character of a parameter; 0 when it is shorter.
std::uint32_t SecondCharacter(const PathText& parameter) {
  if (parameter.Length() < 2) return 0;
  const std::uint32_t c = parameter.CharAt(1).code;
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

void ReadSwitch(const PathText& parameter, ScanOptions& options) {
  switch (SecondCharacter(parameter)) {
    case 'R':
    case 'K':
      options.Remove = true;
      break;
    case 'D':
      options.Delete = true;
      break;
    case 'A':
      options.AllFiles = true;
      break;
    default:
      break;
  }
}

}  // namespace

DosCommandLine::DosCommandLine(const DosSystem& system)
    : path_(system.ParamStr(1)), typed_(path_.Bytes()) {
  usage_ = system.ParamCount() == 0 || SecondCharacter(path_) == '?';
  for (std::uint16_t index = 2; index <= 3; ++index) {
    ReadSwitch(system.ParamStr(index), options_);
  }
}

Invocation DosCommandLine::AsInvocation() const {
  Invocation invocation;
  invocation.usage = usage_;
  if (!usage_) invocation.paths = {&typed_, 1};
  invocation.options = options_;
  return invocation;
}

}  // namespace velk
