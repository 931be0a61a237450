// Micro-benchmarks of the hot pure functions of a scan: the entry point,
// the detection rule on a 5,001-byte block, the candidate test and the
// path shortening of the progress and result lines. Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/console/text_format.h"
#include "core/rules/candidate.h"
#include "core/rules/detect.h"
#include "core/rules/entry_point.h"
#include "core/rules/signature.h"
#include "core/rules/variants.h"
#include "sample_builder.h"

namespace {

using velk::samples::Build;
using velk::samples::WantedSample;

// Gives every benchmark a sample of the same requested size, so that timings differ by kind and
// layers, not by file length.
std::vector<std::uint8_t> Sample(WantedSample::Kind kind,
                                 std::vector<std::size_t> layers) {
  WantedSample wanted;
  wanted.kind = kind;
  wanted.size = 20000;
  wanted.layers = std::move(layers);
  return Build(wanted);
}

void BM_EntryPointMz(benchmark::State& state) {
  const auto file = Sample(WantedSample::Kind::kInfectedMz, {666});
  // The span only points into the sample, which therefore has to outlive the loop. Building both
  // before the loop keeps them out of the measured time.
  const auto header = std::span<const std::uint8_t>(file).first(30);
  for (auto _ : state) {
    // Without this the compiler could drop a call whose result nobody uses, and the loop would
    // time nothing.
    benchmark::DoNotOptimize(velk::FindEntryPoint(header));
  }
}
BENCHMARK(BM_EntryPointMz);

void BM_EntryPointJump(benchmark::State& state) {
  const auto file = Sample(WantedSample::Kind::kInfectedCom, {438});
  const auto header = std::span<const std::uint8_t>(file).first(30);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::FindEntryPoint(header));
  }
}
BENCHMARK(BM_EntryPointJump);

// The block a check reads from the entry point: 5,001 bytes of a clean
// program (the common case) and of an infected one.
std::vector<std::uint8_t> EntryBlock(const std::vector<std::uint8_t>& file) {
  const auto bytes = std::span<const std::uint8_t>(file);
  const auto entry =
      static_cast<std::size_t>(velk::FindEntryPoint(bytes.first(30)));
  // The copy runs from the entry point to the file's end, so the entry must not lie past the end
  // of the sample.
  std::vector<std::uint8_t> block(bytes.begin() + static_cast<long>(entry),
                                  bytes.end());
  // Brings the block to exactly the size of a check's read: a longer tail is cut, a shorter one is
  // filled up with zeros.
  block.resize(velk::kEntryBlockSize, 0);
  return block;
}

void BM_DetectClean(benchmark::State& state) {
  const auto file = Sample(WantedSample::Kind::kCleanMz, {});
  const auto header = std::span<const std::uint8_t>(file).first(30);
  // The block is a copy of its own, while the header still points into the sample; both are ready
  // before timing starts.
  const auto block = EntryBlock(file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::Detect(header, block));
  }
}
BENCHMARK(BM_DetectClean);

void BM_DetectInfected(benchmark::State& state) {
  const auto file = Sample(WantedSample::Kind::kInfectedMz, {666});
  const auto header = std::span<const std::uint8_t>(file).first(30);
  const auto block = EntryBlock(file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::Detect(header, block));
  }
}
BENCHMARK(BM_DetectInfected);

void BM_MatchesVelkor(benchmark::State& state) {
  // The temporary sample may go after this line, since EntryBlock returns its own bytes. Only the
  // block is passed on, so this times the match without the header that Detect also takes.
  const auto block = EntryBlock(Sample(WantedSample::Kind::kInfectedMz, {438}));
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::MatchesVelkor(block));
  }
}
BENCHMARK(BM_MatchesVelkor);

void BM_IsCandidate(benchmark::State& state) {
  const velk::ShortText names[] = {"PROG0042.EXE", "NOTE0017.TXT",
                                   "over0003.ovl", "a-long-name.tar.gz"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask walks the four names in turn: i = 5 gives index 1, NOTE0017.TXT. It works because
    // four is a power of two, and the reported time is a mean over the names.
    benchmark::DoNotOptimize(velk::IsCandidate(names[i++ & 3], 20000, false));
  }
}
BENCHMARK(BM_IsCandidate);

// Takes the first name of the mix above with a size of 100 instead of 20000, so the size alone
// sets it apart.
void BM_IsCandidateTooSmall(benchmark::State& state) {
  const velk::ShortText name("PROG0042.EXE");
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::IsCandidate(name, 100, false));
  }
}
BENCHMARK(BM_IsCandidateTooSmall);

void BM_ShortenPath(benchmark::State& state) {
  const velk::PathText path(
      "/home/me/dos/collection/ARCADE/SHAREWARE/1993/INVADERS/INVADERS.EXE");
  for (auto _ : state) {
    // The path has 67 characters against a width of 47, so it cannot stay whole.
    benchmark::DoNotOptimize(velk::ShortenPath(path, 47));
  }
}
BENCHMARK(BM_ShortenPath);

void BM_ShortenPathFits(benchmark::State& state) {
  const velk::PathText path("/home/me/dos/ARCADE/PACMAN.EXE");
  for (auto _ : state) {
    // At 30 characters this path is already within 47, which times the call when there is nothing
    // to cut.
    benchmark::DoNotOptimize(velk::ShortenPath(path, 47));
  }
}
BENCHMARK(BM_ShortenPathFits);

}  // namespace

// Expands to the main function, which runs the benchmarks that the BENCHMARK lines registered
// during static initialization.
BENCHMARK_MAIN();
