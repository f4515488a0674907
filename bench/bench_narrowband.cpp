// The narrowband chain on one thread, as the narrowband thread runs it:
// mix1 per source transform for 1 and 8 channels, fft3 with the baseband
// stage per second of output, and the whole chain from the stored first-FFT
// spectra to the detector output per second of input, with its real-time
// factor (processing time / signal time; below 1 faster than real time).
#include <benchmark/benchmark.h>

#include <chrono>

#include "narrowband/narrowband_fixture.h"

namespace {

// The listening channel's signal: a carrier with noise, and tones around it
// for the further channels.
std::function<void(int64_t, cfloat*)> source_signal(double hz) {
  return [hz](int64_t n, cfloat* v) {
    const double rate = ui.rx_ad_speed;
    const double p1 = -2 * M_PI * hz * static_cast<double>(n) / rate;
    const double p2 = -2 * M_PI * (hz + 2500) * static_cast<double>(n) / rate;
    v[0] = 1000.0 * cfloat(std::cos(p1), std::sin(p1)) + 30.0 * cfloat(std::cos(p2), std::sin(p2));
    v[1] = 0.5 * v[0];
  };
}

struct Chain {
  const char* name;
  int32_t mode;
  double input_rate;
  int32_t fft1_size;
  int32_t reduction;
  float flat;
  float curved;
  int32_t fir;
};

const Chain chains[] = {
    {"CW 48 kHz", MODE_CW, 48000, 4096, 4, 250, 50, 1},
    {"CW 48 kHz FIR", MODE_CW, 48000, 4096, 4, 250, 50, 2},
    {"SSB 96 kHz", MODE_SSB, 96000, 8192, 3, 1200, 0, 1},
    {"AM 192 kHz", MODE_AM, 192000, 16384, 3, 3000, 250, 1},
};

StageShape shape_of(const Chain& c, int32_t channels) {
  StageShape s;
  s.mode = c.mode;
  s.input_rate = c.input_rate;
  s.fft1_size = c.fft1_size;
  s.reduction = c.reduction;
  s.flat = c.flat;
  s.curved = c.curved;
  s.fir = c.fir;
  s.channels = channels;
  return s;
}

// mix1 of one source transform for every channel in use.
void Mix1(benchmark::State& state) {
  const int32_t channels = static_cast<int32_t>(state.range(0));
  NarrowbandStages stages;
  stages.build(shape_of(chains[0], channels));
  for (int32_t c = 0; c < channels; c++) mix1_channel_freq[c] = static_cast<float>((1000 + 80 * c) * fft1_hz_per_bin);
  // The stored spectra are made before, as the wideband side makes them.
  const int32_t prepared = fft1_stored_transforms;
  for (int32_t t = 0; t < prepared; t++) stages.put_source_transform(source_signal(1000 * fft1_hz_per_bin));
  int64_t transforms = 0;
  for (auto _ : state) {
    place_mix1_fft1_read(static_cast<int32_t>(transforms & fft1_slot_mask));
    timf3_wr = 0;
    mix1_fft1_fixed();
    transforms++;
  }
  state.counters["transforms/s"] = benchmark::Counter(static_cast<double>(transforms), benchmark::Counter::kIsRate);
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(transforms) * fft1_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  stages.release();
}
BENCHMARK(Mix1)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

// fft3 and the baseband stage over one second of timf3.
void Fft3AndBaseband(benchmark::State& state) {
  const Chain& c = chains[state.range(0)];
  state.SetLabel(c.name);
  NarrowbandStages stages;
  stages.build(shape_of(c, 1));
  mix1_channel_freq[0] = 1000;
  stages.build_baseband();
  const int32_t second = static_cast<int32_t>(timf3_sampling_speed);
  double signal_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stages.start_positions();
    stages.put_timf3(NarrowbandStages::timf3_tone(100, 1000), second + fft3_size);
    state.ResumeTiming();
    stages.run_baseband([](int32_t, int32_t) {});
    signal_seconds += 1;
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(signal_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  stages.release();
}
BENCHMARK(Fft3AndBaseband)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The chain from stored spectra to the detector output: mix1 per source
// transform, then every fft3 transform and baseband step it makes possible.
void NarrowbandChain(benchmark::State& state) {
  const Chain& c = chains[state.range(0)];
  state.SetLabel(c.name);
  NarrowbandStages stages;
  stages.build(shape_of(c, 1));
  mix1_channel_freq[0] = static_cast<float>(1000 * fft1_hz_per_bin);
  stages.build_baseband();
  stages.start_positions();
  for (int32_t t = 0; t < fft1_stored_transforms; t++) stages.put_source_transform(source_signal(1000 * fft1_hz_per_bin));
  int64_t transforms = 0;
  for (auto _ : state) {
    place_mix1_fft1_read(static_cast<int32_t>(transforms & fft1_slot_mask));
    mix1_fft1_fixed();
    transforms++;
    while (((timf3_wr - timf3_fft3_rd + timf3_mask + 1) & timf3_mask) >= fft3_size * floats_per_bin) {
      compute_fft3();
      compute_baseband();
      baseb_output_index = baseb_write_index.load();
    }
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(transforms) * fft1_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  stages.release();
}
BENCHMARK(NarrowbandChain)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
