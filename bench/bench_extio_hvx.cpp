// The HVX-R4 plug-in's block conversion in each rate build: one block of
// 12288 wire samples (int32 pairs, int16 pairs in the 6144 kHz build) into
// float pairs with the gain, as the reader thread does it once a block; as
// the real-time factor (processor time over the block's time at the
// build's rate; below 1 it keeps up).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "extio_hvx/build_parameters.h"
#include "extio_hvx/conversion.h"

namespace {

void ConvertOneBlock(benchmark::State& state) {
  const hvx::ExtioBuildParameters& build = hvx::extio_build_parameters[state.range(0)];
  state.SetLabel(build.rate_text + std::string(" kHz"));
  std::vector<unsigned char> wire(build.slot_bytes);
  uint32_t noise = 1;
  for (unsigned char& byte : wire) byte = static_cast<unsigned char>((noise = noise * 1664525u + 1013904223u) >> 24);
  std::vector<float> out(2 * hvx::BLOCK_SAMPLES);
  const float scale = build.wire_sample_bits == 16 ? 32768.0f : 2147483648.0f;
  for (auto _ : state) {
    hvx::ConvertBlock(wire.data(), build.wire_sample_bits, hvx::BLOCK_SAMPLES, 1.9, scale, false, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(hvx::BLOCK_SAMPLES) / build.output_rate,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ConvertOneBlock)->DenseRange(0, 5);

}  // namespace
