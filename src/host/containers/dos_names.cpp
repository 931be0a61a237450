// Member names in UTF-8.
#include "host/containers/dos_names.h"

#include <span>

#include "core/platform/encoding.h"

namespace velk::containers {
namespace {

// Bytes below 80h, control codes included, are copied unchanged; the others become a UTF-8
// sequence, as E5h becomes CFh 83h.
void AppendCp437(std::string& out, std::uint8_t byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  std::array<char, 4> bytes{};
  const std::size_t n = EncodeChar(UnicodeOfCp437(byte), std::span(bytes));
  out.append(bytes.data(), n);
}

bool IsUtf8(std::string_view raw) {
  const std::span<const char> bytes(raw.data(), raw.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const DecodedChar c = DecodeChar(bytes, at);
    // A replacement character really stored in the name takes three bytes and passes; only one
    // that stands for a single high byte means a failed decoding.
    if (c.code == 0xFFFD && c.length == 1 &&
        static_cast<std::uint8_t>(bytes[at]) >= 0x80) {
      return false;
    }
    at += c.length;
  }
  return true;
}

}  // namespace

std::string ShortNameText(const std::array<std::uint8_t, 11>& raw) {
  // Only the padding at the end is cut, so spaces inside a name stay.
  std::size_t stem = 8;
  while (stem > 0 && raw[stem - 1] == ' ') --stem;
  std::size_t ext = 11;
  while (ext > 8 && raw[ext - 1] == ' ') --ext;
  std::string name;
  for (std::size_t i = 0; i < stem; ++i) {
    AppendCp437(name, i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i]);
  }
  if (ext > 8) {
    name.push_back('.');
    for (std::size_t i = 8; i < ext; ++i) AppendCp437(name, raw[i]);
  }
  return name;
}

// One invalid sequence makes the whole name code page 437, never a mix.
std::string ArchiveNameText(std::string_view raw) {
  if (IsUtf8(raw)) return std::string(raw);
  std::string name;
  for (const char c : raw) AppendCp437(name, static_cast<std::uint8_t>(c));
  return name;
}

// The result is a view into `path` and must not outlive its characters.
std::string_view BaseName(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace velk::containers
