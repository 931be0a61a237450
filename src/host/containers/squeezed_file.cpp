// The squeezed file reader.
#include "host/containers/squeezed_file.h"

#include <string>
#include <vector>

#include "host/containers/decode_support.h"
#include "host/containers/dos_names.h"
#include "host/containers/squeeze.h"

namespace velk::containers {
namespace {

constexpr std::uint8_t kMark0 = 0x76, kMark1 = 0xFF;
constexpr std::size_t kNameAt = 4;
constexpr std::size_t kMaxName = 64;  // CP/M's are 12; DOS paths longer

// The end of the name (its NUL) within the head; 0 for none.
std::size_t NameEnd(Bytes head) {
  std::size_t i = kNameAt;
  while (i < head.size() && i < kNameAt + kMaxName && head[i] >= 0x20 &&
         head[i] < 0x7F) {
    ++i;
  }
  return i > kNameAt && i < head.size() && head[i] == 0 ? i : 0;
}

}  // namespace

bool IsSqueezedFile(std::span<const std::uint8_t> head) {
  return head.size() > kNameAt && head[0] == kMark0 && head[1] == kMark1 &&
         NameEnd(head) != 0;
}

void ReadSqueezedFile(ByteSource& source, std::size_t member_bytes,
                      MemberVisitor& visitor) {
  // The whole file in memory: its output is bounded by the same limit.
  if (source.Size() > member_bytes) {
    visitor.Problem("", NotExaminedReason::kTooLarge);
    return;
  }
  std::vector<std::uint8_t> file(static_cast<std::size_t>(source.Size()));
  const std::size_t name_end = source.ReadExactly(0, file) ? NameEnd(file) : 0;
  if (name_end == 0 || file[0] != kMark0 || file[1] != kMark1) {
    visitor.Problem("", NotExaminedReason::kDamaged);
    return;
  }
  std::string raw(file.begin() + kNameAt,
                  file.begin() + static_cast<std::ptrdiff_t>(name_end));
  for (char& c : raw) {
    if (c == '\\') c = '/';
  }
  const std::string name = ArchiveNameText(BaseName(raw));
  const std::uint32_t checksum = Le16At(file, 2);
  std::vector<std::uint8_t> runs, out;
  BoundedOutput sink(out, member_bytes);
  const bool decoded =
      Unsqueeze(std::span(file).subspan(name_end + 1), member_bytes, runs) &&
      Unrun(runs, sink);
  std::uint32_t sum = 0;
  for (const std::uint8_t b : out) sum = (sum + b) & 0xFFFF;
  // Without a stated length an output that fills the limit may go on.
  const bool whole = decoded && !sink.Full() && sum == checksum;
  HeldStream stream(out,
                    whole ? StreamStatus::kEnd : StreamStatus::kUndecodable);
  (void)visitor.File({name, out.size(), false}, stream);
}

}  // namespace velk::containers
