// The host's own command-line options.
#include "platform/posix/posix_options.h"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace velk::posix {
namespace {

constexpr std::string_view kThreads = "--threads";
constexpr unsigned kMostThreads = 256;

bool ParseCount(std::string_view text, unsigned& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be digits: "8x" stops early and fails, as does an empty text. A refused
  // 300 has already been stored in `value`, so the error must be checked before the number is
  // used.
  return ec == std::errc() && ptr == end && value >= 1 && value <= kMostThreads;
}

}  // namespace

HostOptions TakeHostOptions(int& argc, char** argv) {
  HostOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    std::string_view value;
    bool taken = false;
    if (arg == kThreads) {
      taken = true;
      if (i + 1 < argc) {
        // The next argument is consumed whatever it looks like, even another option.
        value = argv[++i];
      } else {
        options.error = "--threads needs a number";
        continue;
      }
    } else if (arg.substr(0, kThreads.size() + 1) == "--threads=") {
      taken = true;
      value = arg.substr(kThreads.size() + 1);
    }
    if (!taken) {
      // Kept arguments move down in place: "prog --threads 4 a" becomes "prog a" with argc 2.
      argv[kept++] = argv[i];
      continue;
    }
    if (!ParseCount(value, options.threads)) {
      options.error = "--threads takes a number from 1 to 256";
    }
  }
  argv[kept] = nullptr;
  argc = kept;
  return options;
}

unsigned DefaultThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on: 2 when it is bound to 2 of 16. The online count
  // serves only when this call fails.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace velk::posix
