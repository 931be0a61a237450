// Base64 encoding.
#include "host/posix/base64.h"

#include <cstdint>

namespace velk::posix {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint32_t ByteAt(std::span<const char> bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

char Digit(std::uint32_t group, int shift) {
  return kAlphabet[(group >> shift) & 0x3F];
}

}  // namespace

// Three bytes make four digits; a last group of one or two bytes is
// padded with "=" to four.
std::string Base64(std::span<const char> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = ByteAt(bytes, i) << 16;
    if (left > 1) group |= ByteAt(bytes, i + 1) << 8;
    if (left > 2) group |= ByteAt(bytes, i + 2);
    out += Digit(group, 18);
    out += Digit(group, 12);
    out += left > 1 ? Digit(group, 6) : '=';
    out += left > 2 ? Digit(group, 0) : '=';
  }
  return out;
}

}  // namespace velk::posix
