// The 18-bit packing of 32-bit input: one second of 4 channels at 2.5 MS/s
// (10 million samples), packed and unpacked, in samples per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "io/raw18.h"

namespace {

// Packing and unpacking are timed apart on the same pseudo-random samples, with buffers allocated
// and filled before each loop so that only the conversion is timed. Both calls take a count of
// groups of four samples, here 10000000 / 4 = 2500000, so SAMPLES must stay a multiple of 4.
constexpr int32_t SAMPLES = 4 * 2500000;

// The fixed seed repeats the same samples in each run, and the cast makes about half of them
// negative.
std::vector<int32_t> random_samples() {
  std::vector<int32_t> samples(SAMPLES);
  std::mt19937 random(1);
  for (auto& s : samples) s = static_cast<int32_t>(random());
  return samples;
}

void Raw18Pack(benchmark::State& state) {
  std::vector<int32_t> samples = random_samples();
  std::vector<uint8_t> packed(SAMPLES / 4 * RAW18_GROUP_BYTES);
  for (auto _ : state) {
    raw18_pack(samples.data(), SAMPLES / 4, packed.data());
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetItemsProcessed(state.iterations() * SAMPLES);
  state.SetLabel("4 channels x 2.5 MS/s, one second a pass");
}
BENCHMARK(Raw18Pack)->Unit(benchmark::kMillisecond);

void Raw18Unpack(benchmark::State& state) {
  std::vector<int32_t> samples = random_samples();
  std::vector<uint8_t> packed(SAMPLES / 4 * RAW18_GROUP_BYTES);
  // Packed once, untimed; the loop then writes over the samples this came from.
  raw18_pack(samples.data(), SAMPLES / 4, packed.data());
  for (auto _ : state) {
    raw18_unpack(packed.data(), SAMPLES / 4, samples.data());
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * SAMPLES);
  state.SetLabel("4 channels x 2.5 MS/s, one second a pass");
}
BENCHMARK(Raw18Unpack)->Unit(benchmark::kMillisecond);

}  // namespace
