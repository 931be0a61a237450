// Stub of the host console: plain text on standard output.
#include "platform/posix/posix_console.h"

#include <cstdio>

namespace velk::posix {

void PosixConsole::Write(std::span<const char> text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}
void PosixConsole::WriteLine() { std::fputc('\n', stdout); }
void PosixConsole::SetForeground(std::uint8_t colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
}

}  // namespace velk::posix
