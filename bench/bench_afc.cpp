// The AFC on one thread, as the narrowband thread runs it once per stored
// transform: an acquisition over the largest lock range and drift, and a
// tracking step, each against the transform period (processor time over the
// time between two transforms; below 1 it keeps up).
#include <benchmark/benchmark.h>

#include "narrowband/afc_fixture.h"

namespace {

// A first-FFT source of 48 kHz I/Q input: 8192 bins, ten transforms a
// second; the lock range and drift at their largest.
constexpr float TRANSFORM_PERIOD = 0.1f;

struct Case {
  const char* name;
  int32_t rf;
  int32_t adapt;  // 0: the search runs on the two channels' power matrices
};
const Case cases[] = {{"1 RF", 1, 1}, {"2 RF, power matrix", 2, 0}};

void prepare(AfcSpectra& spectra, const Case& c, const SpectrumLine& line) {
  AfcSourceShape shape;
  shape.second_fft = false;
  shape.rf = c.rf;
  shape.size = 8192;
  shape.hz_per_bin = 48000.0f / 8192;
  AfcSettings settings;
  settings.lock_range = 800;
  settings.max_drift = 5000;
  settings.seconds_per_transform = TRANSFORM_PERIOD;
  spectra.build(shape, settings);
  pg_current.adapt = c.adapt;
  spectra.add_transforms(mix1_source_transforms, {line});
  spectra.place_readers(afc_delay_transforms + 1);
  mix1_channel_freq[0] = static_cast<float>(spectra.line_hz(line, spectra.newest_index() - 1) + 300);
}

void per_transform_period(benchmark::State& state, int64_t steps, const Case& c) {
  state.SetLabel(c.name);
  state.counters["transform_periods"] = benchmark::Counter(static_cast<double>(steps) * TRANSFORM_PERIOD,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Acquisition(benchmark::State& state) {
  const Case& c = cases[state.range(0)];
  AfcSpectra spectra;
  prepare(spectra, c, SpectrumLine{4000, 1.2});
  const int32_t read = afc_fft1_slot;
  int64_t steps = 0;
  for (auto _ : state) {
    mix1_channel_afc_state[0] = 0;
    afc_fft1_slot = read;
    update_afc();
    benchmark::DoNotOptimize(afc_freq_ring[0]);
    steps++;
  }
  per_transform_period(state, steps, c);
}
BENCHMARK(Acquisition)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Steps through the stored transforms again and again: each step measures
// the peaks that became due and fits the drift.
void TrackingStep(benchmark::State& state) {
  const Case& c = cases[state.range(0)];
  AfcSpectra spectra;
  prepare(spectra, c, SpectrumLine{4000, 0.2});
  update_afc();
  const int32_t slots = mix1_source_transforms;
  int64_t steps = 0;
  for (auto _ : state) {
    fft1_corr_index = (fft1_corr_index + 1) % slots;
    mix1_fft1_slot = (mix1_fft1_slot + 1) % slots;
    mix1_channel_afc_state[0] = 3;
    update_afc();
    steps++;
  }
  per_transform_period(state, steps, c);
}
BENCHMARK(TrackingStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
