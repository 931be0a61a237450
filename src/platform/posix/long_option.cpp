// Long options taken out of the command line.
#include "platform/posix/long_option.h"

#include <cstring>

namespace velk::posix {

bool TakeLongOption(int& argc, char** argv, const char* option) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) {
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return found;
}

}  // namespace velk::posix
