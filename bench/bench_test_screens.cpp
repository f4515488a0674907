// The oscilloscope test screen's conversion on one thread, as its thread
// runs it: corrected first-FFT transforms of I/Q input back to amplitude
// and phase step per sample. The figure is processing time over the input
// time the transforms cover (below 1: faster than real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/oscilloscope.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/rx_sizing.h"

namespace {

struct Case {
  const char* name;
  int32_t size;
  double rate;
};
const Case cases[] = {{"2048 bins, 48 kHz", 2048, 48000}, {"8192 bins, 192 kHz", 8192, 192000},
                      {"32768 bins, 192 kHz", 32768, 192000}};

void Conversion(benchmark::State& state) {
  const Case& c = cases[state.range(0)];
  state.SetLabel(c.name);
  fft1_size = c.size;
  floats_per_bin = 2;
  fft1_first_bin = c.size / 16;
  fft1_last_bin = c.size - c.size / 16;
  fft1_bandwidth = static_cast<float>(c.rate);
  ui.rx_input_mode = IQ_DATA;
  screen_height = 1080;
  const int32_t ring_samples = 16 * c.size;
  std::vector<float> ring(2 * static_cast<size_t>(ring_samples));
  start_osc_conversion(ring.data(), ring_samples);
  // Noise-like bins: every sample has an amplitude and a phase.
  std::mt19937 random(1);
  std::normal_distribution<float> bin(0, 1000);
  std::vector<float> slot(2 * static_cast<size_t>(c.size));
  for (float& v : slot) v = bin(random);
  int64_t transforms = 0;
  for (auto _ : state) {
    convert_osc_transform(slot.data());
    benchmark::DoNotOptimize(ring[0]);
    transforms++;
  }
  const double seconds_per_transform = c.size / 2 / c.rate;
  state.counters["real_time_factor"] = benchmark::Counter(static_cast<double>(transforms) * seconds_per_transform,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Conversion)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
