// Synthetic, inert samples for the tests, the demo and the benchmarks:
// clean hosts, and hosts with bodies laid out as the detection rule and the
// repair expect (three signatures at their offsets, the saved header words
// at the end, filler everywhere else). No sample holds working code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::samples {

using Bytes = std::vector<std::uint8_t>;

// Offsets inside a body.
inline constexpr std::size_t kDeltaAt = 3;   // 5 bytes; the body search then
                                             // starts at 9
inline constexpr std::size_t kAllocAt = 10;  // 7 bytes
inline constexpr std::size_t kMcbAt = 30;    // 12 bytes
inline constexpr std::size_t kTailSize = 10;

inline constexpr std::size_t kMzHeaderSize = 32;  // two paragraphs

[[nodiscard]] std::uint16_t Word(const Bytes& b, std::size_t off);
void PutWord(Bytes& b, std::size_t off, std::uint16_t value);

// A clean MZ program of `size` bytes (at least 33): a two-paragraph header
// with consistent size fields and the entry point at offset 32.
[[nodiscard]] Bytes CleanMz(std::size_t size);
// A clean program without the MZ mark: a near jump to offset 3, filler.
[[nodiscard]] Bytes CleanCom(std::size_t size);

// Where the signatures of a body go; nullopt leaves one out.
struct BodyLayout {
  std::optional<std::size_t> delta = kDeltaAt;
  std::optional<std::size_t> alloc = kAllocAt;
  std::optional<std::size_t> mcb = kMcbAt;
};

// A body of `length` bytes whose last ten bytes hold ss, sp, an unused
// word, ip and cs.
[[nodiscard]] Bytes Body(std::size_t length, const BodyLayout& layout,
                         std::uint16_t ss, std::uint16_t sp, std::uint16_t ip,
                         std::uint16_t cs);

// Appends a body to an MZ program and points its header at it, saving the
// program's SS, SP, IP and CS in the tail. Empty when the program's size
// cannot be reached from its header (smaller than its header).
[[nodiscard]] Bytes InfectMz(const Bytes& host, std::size_t length,
                             const BodyLayout& layout = {});
// Appends a body to a program without the MZ mark and makes its first
// three bytes a near jump to it.
[[nodiscard]] Bytes InfectCom(const Bytes& host, std::size_t length,
                              const BodyLayout& layout = {});

// Samples that come close to the rule and must be found clean.
enum class NearMiss {
  kAllocWindow,  // alloc one byte past its window, no delta
  kDeltaWindow,  // delta one byte past its window, no alloc
  kMcbWindow,    // body signature one byte past its window
  kMcbSkipped,   // body signature on the byte the search skips
  kEntry0,       // MZ entry point 0, 1 or 2, a body at the end
  kEntry1,
  kEntry2,
  kJumpEntry2,    // near jump that wraps to offset 2
  kEntryAtEnd,    // entry point equal to the file size
  kEntryPastEnd,  // entry point beyond the end, a body before it
};

[[nodiscard]] Bytes NearMissSample(NearMiss kind, std::size_t host_size = 2000);

// A sample named on the command line ("clean-mz", "velkor-438",
// "velkor-438-434", "com-velkor-513", "miss-mcb-window", ...).
struct WantedSample {
  enum class Kind { kCleanMz, kCleanCom, kInfectedMz, kInfectedCom, kNearMiss };
  Kind kind = Kind::kCleanMz;
  std::size_t size = 2000;          // host size (file size when clean)
  std::vector<std::size_t> layers;  // body lengths, innermost first
  NearMiss miss = NearMiss::kMcbWindow;
};

// Parses a kind name; nullopt for an unknown one.
[[nodiscard]] std::optional<WantedSample> ParseKind(const std::string& name,
                                                    std::size_t size);
// Every kind name the tool knows, for its help text.
[[nodiscard]] std::vector<std::string> KindNames();
// The bytes of a sample; empty when such a sample cannot be built.
[[nodiscard]] Bytes Build(const WantedSample& wanted);

// What a scan reports for the sample: the result line of a plain run, and
// the result lines of a removal run (one per layer removed), none for a
// clean sample.
[[nodiscard]] std::string ExpectedDetection(const WantedSample& wanted);
[[nodiscard]] std::vector<std::string> ExpectedRemoval(
    const WantedSample& wanted);

}  // namespace velk::samples
