// Feeds arbitrary bytes through the detector over bytes and, as a file on
// the fake machine, through the check and the repair. Aborts when the two
// disagree on a verdict, when the check writes to a file it was not asked
// to repair, keeps a block or a handle, or leaves the open mode changed;
// the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/check_file.h"
#include "core/rules/detect.h"
#include "core/rules/entry_point.h"
#include "core/rules/repair_plan.h"
#include "core/rules/signature.h"
#include "fake/fake_machine.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The pure parts on exactly the bytes given, so a read past them is seen.
void PureParts(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> owned(data, data + size);
  const std::span<const std::uint8_t> bytes(owned);
  (void)velk::FindEntryPoint(bytes);
  (void)velk::MatchesVelkor(bytes);
  (void)velk::Detect(bytes.first(size < 30 ? size : 30), bytes);
  if (size > 40) {
    const std::int32_t entry = static_cast<std::int32_t>(size / 2);
    (void)velk::PlanRepair(bytes.first(30), entry, bytes.subspan(size / 2));
    // A pattern text and a window taken from the input.
    const velk::ShortText pattern = velk::ShortText::FromBytes(
        std::span<const char>(reinterpret_cast<const char*>(data + 3),
                              size - 3 < 80 ? size - 3 : 80));
    std::uint16_t end = 0;
    (void)velk::MatchSignature(
        bytes.subspan(3), pattern, data[0],
        static_cast<std::uint16_t>(data[1] | (data[2] << 8)), end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 65534) return 0;  // the walk hands over nothing longer
  PureParts(data, size);

  const std::vector<std::uint8_t> bytes(data, data + size);
  velk::fake::FakeMachine m;
  m.shared.DefaultOpenMode = 0x80;
  velk::Platform p = m.AsPlatform();
  const char* path = "C:\\F.EXE";
  Require(m.files.AddFile(path, bytes));

  const velk::Verdict plain = velk::CheckFile(p, velk::PathText(path), false);
  Require(m.files.FileBytes(path) == bytes);
  // The file adapter sees exactly what the detector sees in the bytes.
  Require(plain == velk::DetectInImage(bytes));
  for (int layer = 0; layer < 4; ++layer) {
    const std::vector<std::uint8_t> before = m.files.FileBytes(path);
    const velk::Verdict result = velk::CheckFile(p, velk::PathText(path), true);
    Require(layer > 0 || plain.Infected() == result.Infected());
    Require(!result.Infected() ||
            result.VariantLength == velk::DetectInImage(before).VariantLength);
    if (result.outcome != velk::Outcome::kRemoved) {
      Require(m.files.FileBytes(path) == before);
      break;
    }
    Require(m.files.FileBytes(path).size() < before.size());
  }
  Require(m.system.OutstandingBlocks() == 0);
  Require(m.files.OpenHandleCount() == 0);
  Require(m.shared.DefaultOpenMode == 0x80);
  return 0;
}
