// Diagnostics on standard error.
#include "app/velkscan/posix_diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velk::posix {

// One write per line, so lines of two runs sharing the stream never mix.
// A failure loses the line and nothing else.
void StandardErrorSink::WriteLine(std::span<const char> text) {
  if (console_ != nullptr) console_->FlushHeldLines();
  std::string line(text.data(), text.size());
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace velk::posix
