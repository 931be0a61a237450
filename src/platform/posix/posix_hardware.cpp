// Stub of the host hardware.
#include "platform/posix/posix_hardware.h"

namespace velk::posix {

std::uint8_t PosixHardware::BiosByte(std::uint16_t offset) {
  if (offset == 0x49) return 3;
  if (offset == 0x84) return 24;
  return 0;
}
std::uint16_t PosixHardware::BiosWord(std::uint16_t offset) {
  return offset == 0x4A ? 80 : 0;
}

}  // namespace velk::posix
