// The written form of host faults.
#include "support/host_faults.h"

#include <csignal>

namespace velk::testing {
namespace {

using posix::HostOperation;

// Reads a comma-separated list of faults, each written as operation:error:count with an optional
// fourth field, a name. ParseHostFaults splits the text twice and hands the fields to small lookup
// functions that give nothing for a word they don't know. One such field rejects the whole text,
// so a caller never gets part of a list.
std::optional<HostOperation> OperationNamed(std::string_view name) {
  if (name == "open") return HostOperation::kOpen;
  if (name == "read") return HostOperation::kRead;
  if (name == "write") return HostOperation::kWrite;
  return std::nullopt;
}

// A decimal count of at most nine digits; "-1" for a lasting fault.
std::optional<int> NumberNamed(std::string_view text) {
  if (text == "-1") return -1;
  // Nine digits give at most 999999999, so the sum below cannot overflow a 32-bit int.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> SignalNamed(std::string_view name) {
  if (name == "SIGINT") return SIGINT;
  if (name == "SIGTERM") return SIGTERM;
  if (name == "SIGKILL") return SIGKILL;
  return std::nullopt;
}

std::optional<int> ErrorNamed(std::string_view name) {
  if (name == "EIO") return EIO;
  if (name == "ENXIO") return ENXIO;
  if (name == "ENODEV") return ENODEV;
  if (name == "ENOMEDIUM") return ENOMEDIUM;
  if (name == "EROFS") return EROFS;
  return NumberNamed(name);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    // Empty pieces are kept: "a::b" gives three parts, and an empty text gives one empty part,
    // which ParseHostFaults rejects for having too few fields.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<std::vector<HostFault>> ParseHostFaults(std::string_view text) {
  std::vector<HostFault> faults;
  for (const std::string_view item : Split(text, ',')) {
    const std::vector<std::string_view> field = Split(item, ':');
    if (field.size() < 3 || field.size() > 4) return std::nullopt;
    const std::optional<HostOperation> op = OperationNamed(field[0]);
    const std::optional<int> signal = SignalNamed(field[1]);
    // A signal takes the place of the error: "write:SIGINT:2" gives error 0, count 2 and the
    // signal. ErrorNamed would not know the word and the item would be rejected.
    const std::optional<int> error =
        signal ? std::optional<int>(0) : ErrorNamed(field[1]);
    const std::optional<int> count = NumberNamed(field[2]);
    if (!op || !error || !count) return std::nullopt;
    HostFault fault{*op, *error, *count, {}, signal.value_or(0)};
    if (field.size() == 4) fault.name = std::string(field[3]);
    faults.push_back(std::move(fault));
  }
  return faults;
}

}  // namespace velk::testing
